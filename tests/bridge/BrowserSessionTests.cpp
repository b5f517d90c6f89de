/*
 * Runs a Node script that drives headless Chromium against the fixture's bridge. Once the page
 * connects, the fake host feeds reference audio. The page then reports one JSON line holding the
 * texts, binary frame sizes and Base64 audio it received. The test checks these sample for sample
 * and checks that the page's song is shared. Finally it closes the page and expects the bridge to
 * return to listening.
 */
#include "BridgeSessionTest.h"
#include "NodeProcess.h"
#include "SessionTestHelpers.h"

#include <juce_core/juce_core.h>

namespace
{
// Fixed when the test is built; the checks below require its installed packages.
const std::string clientDir = QUORVANE_TEST_CLIENT_DIR;

TEST_F (BridgeSessionTest, HeadlessChromiumPageHearsTheHostAndSharesItsSong)
{
    ASSERT_TRUE (juce::File (clientDir + "/node_modules/playwright-core").isDirectory())
        << "the Node clients are not installed: ./build.sh test runs npm ci in tests/client";
    ASSERT_TRUE (juce::File ("/usr/bin/chromium").existsAsFile()) << "./build.sh test installs Debian's chromium";

    // 24000 frames in blocks of 480 make exactly 50 feeds, and the page waits for 2 * 24000 =
    // 48000 interleaved samples.
    constexpr int framesFed = 24000;
    constexpr int blockSize = 480;
    const std::string song = "Nachtfahrt \xe2\x80\x9clive\xe2\x80\x9d \xc3\x9c";

    // The script's arguments are the bridge port, the number of samples to collect and the song
    // name the page shares.
    NodeProcess node (clientDir + "/browser-session.mjs",
                      { std::to_string (port), std::to_string (2 * framesFed), song });
    ASSERT_TRUE (node.started());

    // The stream must begin with the first block fed, so feeding starts with the session.
    ASSERT_TRUE (host->waitForState (connected, 30000)) << "the page never connected; its errors:\n"
                                                        << node.errorOutput();

    for (int fed = 0; fed < framesFed; fed += blockSize)
        host->feedReference (blockSize);

    const auto line = node.readLine (30000);
    ASSERT_TRUE (line.has_value()) << "no result from the page; its errors:\n" << node.errorOutput();
    const auto result = juce::JSON::parse (juce::String::fromUTF8 (line->c_str()));
    ASSERT_TRUE ((bool) result["ok"]) << result["error"].toString() << "\n" << node.errorOutput();

    const auto* texts = result["texts"].getArray();
    ASSERT_NE (texts, nullptr);
    ASSERT_GE (texts->size(), 2);
    // The hello comes first, then a transport message for a stopped host.
    EXPECT_EQ (texts->getReference (0).toString().toStdString(), expectedHello (bridge(), false));
    EXPECT_EQ (texts->getReference (1).toString().toStdString(), stoppedTransport);

    for (const auto& size : *result["frameSizes"].getArray())
    {
        // Each sample is a 4-byte float, so one left, right pair takes 8 bytes.
        EXPECT_LE ((int) size, 8192);
        EXPECT_EQ ((int) size % 8, 0) << "a frame split a left, right pair";
    }

    juce::MemoryOutputStream audio;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (audio, result["audio"].toString()));
    // 48000 samples of 4 bytes each give 192000 bytes.
    ASSERT_EQ (audio.getDataSize(), (size_t) (2 * framesFed) * sizeof (float));
    const auto* samples = static_cast<const float*> (audio.getData());
    int mismatches = 0;

    // Sample i belongs to frame i / 2 and channel i % 2; for example, i = 5 is frame 2, right.
    // Every mismatch is counted, but only the first five are reported.
    for (int i = 0; i < 2 * framesFed; ++i)
        if (samples[i] != FakeHost::referenceSample (i / 2, i % 2) && ++mismatches <= 5)
            ADD_FAILURE() << "sample " << i << ": page heard " << samples[i] << ", host fed "
                          << FakeHost::referenceSample (i / 2, i % 2);

    EXPECT_EQ (mismatches, 0);

    // Sharing and the session name arrive on the bridge's thread, so they are polled.
    EXPECT_TRUE (waitUntil (
        [&] { return bridge().sharing.load() && bridge().getSessionName() == juce::String::fromUTF8 (song.c_str()); },
        3000))
        << "sharing " << bridge().sharing.load() << ", song \"" << bridge().getSessionName() << "\"";

    ASSERT_TRUE (node.writeLine ("close"));
    const auto closed = node.readLine (10000);
    ASSERT_TRUE (closed.has_value()) << node.errorOutput();
    // The page closes with 4001; the bridge answers with the same code.
    const auto closeEvent = juce::JSON::parse (juce::String::fromUTF8 (closed->c_str()));
    EXPECT_EQ ((int) closeEvent["code"], 4001) << *closed;
    EXPECT_TRUE ((bool) closeEvent["wasClean"]) << *closed;
    EXPECT_EQ (node.waitForExit (15000), std::optional<int> (0)) << node.errorOutput();

    // After the client leaves, sharing ends, but the last session name is kept.
    EXPECT_TRUE (host->waitForState (listening, 2000));
    EXPECT_FALSE (bridge().sharing.load());
    EXPECT_EQ (bridge().getSessionName(), juce::String::fromUTF8 (song.c_str()));
}

} // namespace
