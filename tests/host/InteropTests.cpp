#include "Deadline.h"
#include "HostedPlugin.h"
#include "PluginConnection.h"
#include "TestPlayHead.h"
#include "WrapperChunk.h"
#include "WsTestClient.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <chrono>
#include <locale>
#include <set>
#include <thread>

namespace Vst = Steinberg::Vst;

namespace
{
juce::String fromString128 (const Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

// Transport messages that arrive within the time-out, parsed.
std::vector<juce::var> readTransports (WsTestClient& client, int timeoutMs)
{
    std::vector<juce::var> messages;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (const auto text = client.readText (std::max (1, msLeft (deadline))))
    {
        const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (text->c_str()));

        if (parsed["type"].toString() == "transport")
            messages.push_back (parsed);

        if (msLeft (deadline) == 0)
            break;
    }

    return messages;
}

// Sets a comma-decimal global C++ locale for its lifetime, as a host running in such a
// locale may; the previous one comes back at the end.
struct CommaDecimalLocale final
{
    struct Punctuation final : public std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };

    CommaDecimalLocale() : previous (std::locale::global (std::locale (std::locale::classic(), new Punctuation()))) {}
    ~CommaDecimalLocale() { std::locale::global (previous); }

    std::locale previous;
};
} // namespace

using HostInterop = HostedPluginTest;

// The program list a VST3 host (and the format's validator) reads through the
// component's unit info: one list of one program, and that program has a name.
TEST_F (HostInterop, ProgramListHasOneNamedProgram)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    auto* component = HostedPlugin::componentOf (*instance);
    ASSERT_NE (component, nullptr);

    Vst::IUnitInfo* unitInfo = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IUnitInfo_iid, reinterpret_cast<void**> (&unitInfo)),
               Steinberg::kResultOk);
    ASSERT_NE (unitInfo, nullptr);

    ASSERT_EQ (unitInfo->getProgramListCount(), 1);

    Vst::ProgramListInfo list{};
    ASSERT_EQ (unitInfo->getProgramListInfo (0, list), Steinberg::kResultTrue);
    EXPECT_EQ (list.programCount, 1);
    EXPECT_EQ (fromString128 (list.name), "Factory Presets");

    Vst::String128 name{};
    ASSERT_EQ (unitInfo->getProgramName (list.id, 0, name), Steinberg::kResultTrue);
    EXPECT_EQ (fromString128 (name), "Default");

    // The root unit points at the list, as the validator follows it.
    Vst::UnitInfo root{};
    ASSERT_EQ (unitInfo->getUnitInfo (0, root), Steinberg::kResultTrue);
    EXPECT_EQ (root.id, Vst::kRootUnitId);
    EXPECT_EQ (root.programListId, list.id);

    unitInfo->release();

    // The parameters a host sees are unchanged: no program-change parameter joins them.
    const auto& params = instance->getParameters();
    ASSERT_EQ (params.size(), 3);
    EXPECT_EQ (params[0]->getName (64), "Send gain");
    EXPECT_EQ (params[1]->getName (64), "Mute send");
    EXPECT_EQ (params[2], instance->getBypassParameter());
}

// While the host bypasses the plug-in, the client still follows the host's transport;
// when the host stops calling, the client hears that playing stopped at the last position.
TEST_F (HostInterop, TransportFollowsTheHostWhileBypassedAndStopsWhenBlocksStop)
{
    const auto port = firstFreePluginPort();
    ASSERT_NE (port, 0) << "all five of the plug-in's ports are held by other programs";
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    PlayHeadRig rig (*instance, true);
    auto& head = rig.head;

    auto blocksRun = 0;
    auto lastBlockAt = std::chrono::steady_clock::now();
    const auto runBlocks = [&] (int count)
    {
        for (int i = 0; i < count; ++i, ++blocksRun)
        {
            const auto ppq = 0.02 * blocksRun;
            head.position.setPpqPosition (ppq);
            head.position.setPpqPositionOfLastBarStart (4.0 * std::floor (ppq / 4.0));
            rig.runBlock();
            lastBlockAt = std::chrono::steady_clock::now();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    };

    auto client = connectToPlugin (port);
    ASSERT_NE (client, nullptr) << "the instance's port " << port << " did not answer";

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);
    runBlocks (1);

    readTransports (*client, 50); // the greeting's transport and anything before the bypass
    const auto bypassedFrom = 0.02 * blocksRun;
    runBlocks (60);
    const auto lastPpq = 0.02 * (blocksRun - 1);

    const auto bypassed = readTransports (*client, 150);
    ASSERT_GE (bypassed.size(), 3u);

    // Messages read after the last block repeat its position; before it, each moves on.
    std::set<double> positions;
    auto previousPpq = -1.0;
    for (const auto& m : bypassed)
    {
        EXPECT_TRUE ((bool) m["playing"]) << juce::JSON::toString (m, true);
        EXPECT_GE ((double) m["ppq"], previousPpq);
        previousPpq = m["ppq"];
        positions.insert (previousPpq);
    }
    EXPECT_GE (positions.size(), 3u) << "the position froze";
    EXPECT_GT (previousPpq, bypassedFrom + 0.5);

    // The host stops calling: "playing": false at the last position, after about 500 ms.
    const auto stopped = client->readTextContaining (R"("playing": false)", 3000);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - lastBlockAt);
    ASSERT_TRUE (stopped.has_value()) << "still playing with no blocks";
    EXPECT_GE (waited.count(), 450);
    EXPECT_LE (waited.count(), 1500);
    EXPECT_NEAR ((double) juce::JSON::parse (juce::String::fromUTF8 (stopped->c_str()))["ppq"], lastPpq, 1.0e-9);

    // Blocks again: playing again.
    bypass->setValueNotifyingHost (0.0f);
    runBlocks (5);
    EXPECT_TRUE (client->readTextContaining (R"("playing": true)", 1000).has_value());
}

// A host that stopped calling before the client connected has stopped: the session's
// first transport already says so.
TEST_F (HostInterop, FirstTransportOfASessionKnowsTheHostStoppedCalling)
{
    const auto port = firstFreePluginPort();
    ASSERT_NE (port, 0) << "all five of the plug-in's ports are held by other programs";
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    PlayHeadRig rig (*instance, true);
    auto& head = rig.head;

    // About 1.2 s of playing blocks, then none for 1.5 s.
    for (int block = 0; block < 120; ++block)
    {
        head.position.setPpqPosition (0.02 * block);
        head.position.setPpqPositionOfLastBarStart (0.0);
        rig.runBlock();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    std::this_thread::sleep_for (std::chrono::milliseconds (1500));

    auto client = connectToPlugin (port);
    ASSERT_NE (client, nullptr) << "the instance's port " << port << " did not answer";
    const auto first = client->readTextContaining (R"("type": "transport")", 10000);
    ASSERT_TRUE (first.has_value());
    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (first->c_str()));
    EXPECT_FALSE ((bool) parsed["playing"]) << *first;
    EXPECT_NEAR ((double) parsed["ppq"], 0.02 * 119, 1.0e-9) << "the last block's position";
}

// A host running with a comma-decimal global locale saves and restores the same bytes.
TEST_F (HostInterop, StateChunkIsTheSameBytesUnderACommaDecimalLocale)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    BlockRunner runner (*instance, 48000.0, 256);

    const auto& params = instance->getParameters();
    params[0]->setValueNotifyingHost (params[0]->getValueForText ("-6.5"));
    params[1]->setValueNotifyingHost (1.0f);
    runner.settle();

    const auto classic = WrapperChunk::saveHostState (*instance);
    const auto classicChunk = WrapperChunk::componentStateOf (classic);
    ASSERT_TRUE (classicChunk.has_value());
    ASSERT_EQ (WrapperChunk::parse (*classicChunk).problem, "");
    EXPECT_TRUE (WrapperChunk::parse (*classicChunk).xmlText.contains ("value=\"-6.5\"")) << "the value text itself";

    {
        const CommaDecimalLocale comma;
        ASSERT_EQ (std::use_facet<std::numpunct<char>> (std::locale()).decimal_point(), ',');

        const auto saved = WrapperChunk::saveHostState (*instance);
        EXPECT_EQ (saved, classic) << "saved differently under the comma locale";
        EXPECT_EQ (WrapperChunk::xmlTextOf (saved), WrapperChunk::xmlTextOf (classic));

        // Restored into a fresh instance, and saved again, under the same locale.
        auto other = createInstance();
        ASSERT_NE (other, nullptr);
        BlockRunner otherRunner (*other, 48000.0, 256);
        other->setStateInformation (classic.getData(), (int) classic.getSize());
        otherRunner.settle();

        const auto& otherParams = other->getParameters();
        EXPECT_EQ (otherParams[0]->getValue(), params[0]->getValue());
        EXPECT_EQ (otherParams[1]->getValue(), 1.0f);
        const auto restoredSaved = WrapperChunk::saveHostState (*other);
        EXPECT_EQ (restoredSaved, classic) << "restored and saved differently under the comma locale";
        EXPECT_EQ (WrapperChunk::xmlTextOf (restoredSaved), WrapperChunk::xmlTextOf (classic));
    }

    EXPECT_EQ (WrapperChunk::saveHostState (*instance), classic);
}
