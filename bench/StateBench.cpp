#include "ChunkStream.h"
#include "HostileStates.h"
#include "InProcessComponent.h"
#include "bridge/BridgeServer.h"

#include "MedianRuns.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <string>

// How long a host's restore of each hostile component state holds the thread that
// calls it: IComponent::setState through the framework's VST3 wrapper, linked into
// this program beside the shared code, down to the processor. Some of these states
// once held a host's UI thread for seconds or more; each now takes well under one.

namespace
{
// The longest text of a chunk the processor reads.
constexpr int maxTextBytes = 65536;

Steinberg::Vst::IComponent* component = nullptr;

juce::MemoryBlock componentSave()
{
    ChunkStream saved;
    component->getState (&saved);
    return saved.toMemoryBlock();
}

void restore (benchmark::State& state, const juce::MemoryBlock& chunk)
{
    // The wrapper seeks to the stream's start itself.
    ChunkStream stream (chunk.getData(), chunk.getSize());

    for (auto _ : state)
        benchmark::DoNotOptimize (component->setState (&stream));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) chunk.getSize());
}

// The texts that held the parser longest, at the most the processor still parses.
std::vector<HostileState> atTheTextLimit()
{
    const juce::String head = "<QuorvaneSession><PARAM id=\"sendGain\" value=\"-7.0\"";
    const juce::String referencesHead = head + " name=\"", referencesTail = "\"/></QuorvaneSession>";
    const auto references = (maxTextBytes - referencesHead.length() - referencesTail.length()) / 5;
    const auto openTag = head + "/>" + juce::String::repeatedString ("<a>", 252) + "</a";

    return {
        { "64 kB of character references in one attribute",
          processorChunk (referencesHead + juce::String::repeatedString ("&#65;", references) + referencesTail),
          HostileState::Takes::both,
          false },
        { "64 kB after a close tag left open under 254 levels",
          processorChunk (openTag + juce::String::repeatedString ("x", maxTextBytes - openTag.length())),
          HostileState::Takes::both,
          false },
    };
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    // Any free port: the processor needs its bridge, not a known port.
    BridgeServer::setPortRangeForTests ({ 0, 0 });
    component = createInProcessComponent();

    if (component == nullptr)
    {
        std::fprintf (stderr, "the module made no audio component\n");
        return 1;
    }

    // The cases, built from the component's own save; registered before the runner starts.
    static auto cases = hostileStatesFrom (componentSave());

    for (auto& c : atTheTextLimit())
        cases.push_back (std::move (c));

    for (const auto& c : cases)
        benchmark::RegisterBenchmark (c.name, [&c] (benchmark::State& s) { restore (s, c.state); })
            ->Unit (benchmark::kMillisecond);

    initialiseForMedians (argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    component->terminate();
    component->release();
    return 0;
}
