#include "AudioCompare.h"
#include "HostedPlugin.h"
#include "ProcessThreads.h"
#include "WrapperChunk.h"

#include <algorithm>

namespace
{
const juce::String bridgeThread = "Quorvane bridge";

// The host blocks its own thread for the whole destruction; it must end well within
// the bridge's 2000 ms stop allowance, since every state checks for stop often.
constexpr double quickMs = 1000.0;

double millisecondsSince (double startMs) { return juce::Time::getMillisecondCounterHiRes() - startMs; }

// How many of the plug-in's five loopback ports nothing holds right now. A DAW on
// this machine may hold some: each instance's bridge takes the next free one, and
// with none left its thread ends at once, as in the product.
int freePluginPorts()
{
    int free = 0;

    for (int port = 47231; port <= 47235; ++port)
    {
        juce::StreamingSocket probe;

        if (probe.createListener (port, "127.0.0.1"))
            ++free;
    }

    return free;
}

juce::String savedGainValue (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);

    const auto component = WrapperChunk::componentStateOf (state);

    if (!component.has_value())
        return {};

    const auto xml = juce::parseXML (WrapperChunk::parse (*component).xmlText);

    if (xml == nullptr)
        return {};

    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == "sendGain")
            return param->getStringAttribute ("value");

    return {};
}
} // namespace

using HostLifecycle = HostedPluginTest;

TEST_F (HostLifecycle, CreateThenDestroyReturnsQuicklyAndLeavesNoThread)
{
    ASSERT_NE (getDescription(), nullptr);
    ASSERT_EQ (countThreadsNamed (bridgeThread), 0);
    const auto bridges = std::min (1, freePluginPorts());

    auto scanStart = juce::Time::getMillisecondCounterHiRes();
    const auto rescanned = HostedPlugin::scan (HostedPlugin::getBundle());
    const auto scanMs = millisecondsSince (scanStart);
    EXPECT_EQ (rescanned.size(), 1);

    // One untimed instance first: the system's one-time costs (a font cache built on
    // a fresh machine took 5 s once) belong to no plug-in instance.
    const auto warmUpStart = juce::Time::getMillisecondCounterHiRes();
    {
        auto warmUp = HostedPlugin::createInstance (*getDescription());
        ASSERT_NE (warmUp, nullptr);
        EXPECT_EQ (waitForThreadCount (bridgeThread, bridges, 1000), bridges);
    }
    const auto warmUpMs = millisecondsSince (warmUpStart);
    ASSERT_EQ (waitForThreadCount (bridgeThread, 0, 1000), 0);

    double firstCreateMs = 0.0, slowestCreateMs = 0.0, slowestDestroyMs = 0.0;

    for (int cycle = 0; cycle < 5; ++cycle)
    {
        SCOPED_TRACE ("cycle " + juce::String (cycle));

        const auto createStart = juce::Time::getMillisecondCounterHiRes();
        auto instance = HostedPlugin::createInstance (*getDescription());
        const auto createMs = millisecondsSince (createStart);
        ASSERT_NE (instance, nullptr);

        // The bridge runs from creation on, without preparation or an editor.
        EXPECT_EQ (waitForThreadCount (bridgeThread, bridges, 1000), bridges);

        const auto destroyStart = juce::Time::getMillisecondCounterHiRes();
        instance.reset();
        const auto destroyMs = millisecondsSince (destroyStart);

        EXPECT_LT (createMs, quickMs) << "creating the instance (module factory, processor and bridge start) took "
                                      << createMs << " ms; the untimed first instance took " << warmUpMs << " ms";
        EXPECT_LT (destroyMs, quickMs) << "destroying the instance (bridge stop and processor) took " << destroyMs
                                       << " ms";
        EXPECT_EQ (waitForThreadCount (bridgeThread, 0, 1000), 0);

        if (cycle == 0)
            firstCreateMs = createMs;
        else
            slowestCreateMs = std::max (slowestCreateMs, createMs);

        slowestDestroyMs = std::max (slowestDestroyMs, destroyMs);
    }

    RecordProperty ("scanMs", juce::String (scanMs, 2).toStdString());
    RecordProperty ("warmUpCreateAndDestroyMs", juce::String (warmUpMs, 2).toStdString());
    RecordProperty ("firstCreateMs", juce::String (firstCreateMs, 2).toStdString());
    RecordProperty ("slowestLaterCreateMs", juce::String (slowestCreateMs, 2).toStdString());
    RecordProperty ("slowestDestroyMs", juce::String (slowestDestroyMs, 2).toStdString());
}

TEST_F (HostLifecycle, TwoInstancesLiveSideBySide)
{
    // One bridge thread per instance that finds a free port.
    const auto bridges = std::min (2, freePluginPorts());
    auto first = createInstance();
    auto second = createInstance();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    EXPECT_EQ (waitForThreadCount (bridgeThread, bridges, 1000), bridges);

    auto firstRunner = std::make_unique<BlockRunner> (*first, 48000.0, 256);
    BlockRunner secondRunner (*second, 44100.0, 128);

    // Interleaved blocks, each instance with its own signal, rate and block size.
    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        const auto a = makeTestSignal (2, 256, 100 + round);
        const auto b = makeTestSignal (2, 128, 200 + round);
        EXPECT_TRUE (bitIdentical (a, firstRunner->run (a, { 256 })));
        EXPECT_TRUE (bitIdentical (b, secondRunner.run (b, { 128 })));
    }

    first->getParameters()[0]->setValueNotifyingHost (0.5f);
    firstRunner->settle();
    secondRunner.settle();

    EXPECT_EQ (savedGainValue (*first), "-6.0");
    EXPECT_EQ (savedGainValue (*second), "0.0");

    firstRunner.reset();
    first.reset();
    EXPECT_EQ (waitForThreadCount (bridgeThread, std::max (0, bridges - 1), 1000), std::max (0, bridges - 1));

    const auto after = makeTestSignal (2, 1000, 300);
    EXPECT_TRUE (bitIdentical (after, secondRunner.run (after, { 128, 77 })));
    EXPECT_EQ (savedGainValue (*second), "0.0");
}
