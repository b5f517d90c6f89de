#pragma once

#include <locale>
#include <string>

// A decimal comma and a point between thousands, as many hosts' users have. A
// facet of our own, so no system locale needs to be installed.
struct CommaDecimalPunctuation final : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Makes that the process's global C++ locale for its lifetime, as a host may do.
// Test thread only, while no other thread of the test formats numbers.
class ScopedCommaLocale final
{
public:
    ScopedCommaLocale()
        : previous (std::locale::global (std::locale (std::locale::classic(), new CommaDecimalPunctuation)))
    {
    }

    ~ScopedCommaLocale() { std::locale::global (previous); }

    ScopedCommaLocale (const ScopedCommaLocale&) = delete;
    ScopedCommaLocale& operator= (const ScopedCommaLocale&) = delete;

private:
    std::locale previous;
};
