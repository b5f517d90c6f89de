#include "ChunkStream.h"
#include "HostileStates.h"
#include "InProcessComponent.h"
#include "bridge/BridgeServer.h"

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
Steinberg::Vst::IComponent* component = nullptr;

juce::MemoryBlock componentSave()
{
    ChunkStream saved;
    component->getState (&saved);
    return saved.toMemoryBlock();
}

void restore (benchmark::State& state, const juce::MemoryBlock& chunk)
{
    for (auto _ : state)
    {
        ChunkStream stream (chunk.getData(), chunk.getSize());
        benchmark::DoNotOptimize (component->setState (&stream));
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) chunk.getSize());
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
    static const auto cases = hostileStatesFrom (componentSave());

    for (const auto& c : cases)
        benchmark::RegisterBenchmark (c.name, [&c] (benchmark::State& s) { restore (s, c.state); })
            ->Unit (benchmark::kMillisecond);

    // Five repetitions of at least 0.2 s each; their medians are what to read.
    std::vector<char*> args (argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5", minTime = "--benchmark_min_time=0.2",
                aggregates = "--benchmark_report_aggregates_only=true";
    args.insert (args.begin() + 1, { repetitions.data(), minTime.data(), aggregates.data() });
    auto count = (int) args.size();
    benchmark::Initialize (&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    component->terminate();
    component->release();
    return 0;
}
