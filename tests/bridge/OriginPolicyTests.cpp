/*
 * Table-driven tests of two handshake helpers: isAllowedOrigin, checked against origins it must
 * accept exactly as written and against near misses it must refuse, and getHeaderValue, checked
 * for how it picks and trims one header's value out of a request's lines. Each row carries its own
 * expected result. A failing row identifies itself through the streamed origin or the scoped trace
 * label, so one run reports every mismatched row.
 */
#include "bridge/Handshake.h"

#include <gtest/gtest.h>

#include <vector>

TEST (OriginPolicy, AcceptsOnlyTheWebApplicationAndLocalDevelopment)
{
    struct Case
    {
        const char* origin;
        bool accepted;
    };

    const std::vector<Case> cases = {
        { "https://quorvane.app", true },
        { "https://quorvane.web.app", true },
        { "https://quorvane.firebaseapp.com", true },
        { "https://quorvane-dev.web.app", true },
        { "https://quorvane-dev.firebaseapp.com", true },
        { "http://localhost", true },
        { "http://localhost:5173", true },
        { "http://localhost:", true },
        { "http://localhost:3000/any/path", true },
        { "http://127.0.0.1:8080", true },
        { "http://127.0.0.1:", true },

        { "https://quorvane.app/", false },
        { "https://Quorvane.app", false },
        { "HTTPS://QUORVANE.APP", false },
        { "http://quorvane.app", false },
        { "https://quorvane.app:443", false },
        { "https://quorvane.app.example.com", false },
        { "https://quorvane-dev.web.app/", false },
        { " https://quorvane.app", false },
        { "http://127.0.0.1", false },
        { "https://localhost", false },
        { "https://localhost:5173", false },
        { "https://127.0.0.1:8080", false },
        { "HTTP://LOCALHOST:5173", false },
        { "http://LOCALHOST", false },
        { "http://localhostx", false },
        { "http://localhost.example.com", false },
        { "http://localhost/", false },
        { "http://[::1]:5173", false },
        { "null", false },
        { "", false },
    };

    // EXPECT rather than ASSERT, so every row is checked even after one fails.
    for (const auto& c : cases)
        EXPECT_EQ (isAllowedOrigin (c.origin), c.accepted) << "origin \"" << c.origin << "\"";
}

TEST (HeaderLookup, FindsTheFirstMatchingLineAndTrimsItsValue)
{
    struct Case
    {
        const char* label;
        juce::StringArray lines;
        const char* name;
        const char* value;
    };

    const juce::StringArray request{
        "GET /session HTTP/1.1", "Host: 127.0.0.1:47231", "Origin: http://localhost:5173", "Sec-WebSocket-Key: abc=="
    };

    const std::vector<Case> cases = {
        { "plain match", request, "Sec-WebSocket-Key", "abc==" },
        { "value keeps later colons", request, "Origin", "http://localhost:5173" },
        { "name in other case", request, "ORIGIN", "http://localhost:5173" },
        { "line in other case", { "GET / HTTP/1.1", "sEC-wEBsOCKET-kEY: k" }, "Sec-WebSocket-Key", "k" },
        { "missing", request, "Upgrade", "" },
        { "no lines", {}, "Origin", "" },
        { "blank before the colon", { "GET / HTTP/1.1", "Origin : http://localhost" }, "Origin", "" },
        { "line starts with white space", { "GET / HTTP/1.1", " Origin: http://localhost" }, "Origin", "" },
        { "longer header name", { "GET / HTTP/1.1", "Origin-Policy: x" }, "Origin", "" },
        { "blanks and tabs trimmed",
          { "GET / HTTP/1.1", "Origin: \t http://localhost \t " },
          "Origin",
          "http://localhost" },
        { "empty value", { "GET / HTTP/1.1", "Origin:" }, "Origin", "" },
        { "first duplicate wins",
          { "GET / HTTP/1.1", "Origin: http://localhost", "Origin: https://quorvane.app" },
          "Origin",
          "http://localhost" },
        { "folded line not joined", { "GET / HTTP/1.1", "Origin:", " http://localhost" }, "Origin", "" },
        { "request line counts", { "Origin: http://localhost", "Origin: null" }, "Origin", "http://localhost" },
    };

    for (const auto& c : cases)
    {
        // The label is attached to any failure inside this loop body, naming the case.
        SCOPED_TRACE (c.label);
        EXPECT_EQ (getHeaderValue (c.lines, c.name), juce::String (c.value));
    }
}
