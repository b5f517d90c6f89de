#include "processor/QuorvaneProcessor.h"

#include "MedianRuns.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

// Each measured path runs beside the plain work that is its floor, in the same run,
// and the table at the end gives their ratios.

namespace
{
const int blockSizes[] = { 64, 512, 4096 };

// A host's play head: a full position on every block, as while playing.
struct PlayingHead final : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setPpqPosition (16.0);
        info.setPpqPositionOfLastBarStart (16.0);
        info.setTimeSignature (TimeSignature{ 4, 4 });
        return info;
    }
};

juce::AudioBuffer<float> makeBlock (int numFrames)
{
    juce::AudioBuffer<float> block (2, numFrames);
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < numFrames; ++k)
            block.setSample (ch, k, random.nextFloat() * 2.0f - 1.0f);
    return block;
}

// A processor prepared as a host would, with its play head; the benchmark owns it.
struct Plugin
{
    QuorvaneProcessor processor;
    PlayingHead head;
    juce::MidiBuffer midi;

    explicit Plugin (int blockSize)
    {
        processor.prepareToPlay (48000.0, blockSize);
        processor.setPlayHead (&head);
    }

    ~Plugin() { processor.setPlayHead (nullptr); }

    // Called through the base, as the host's wrapper calls it.
    juce::AudioProcessor& host() { return processor; }
};

//==============================================================================
// Send path: a client flagged in session and the queue emptied before it can fill,
// so every block is copied into it. Emptying costs two atomic operations once per
// few thousand blocks.
void sendPath (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    Plugin plugin (n);
    auto block = makeBlock (n);
    plugin.processor.bridge.clientConnected = true;
    const auto blocksThatFit = (BridgeServer::queueCapacity - 1) / (2 * n);
    int queued = 0;

    for (auto _ : state)
    {
        if (queued == blocksThatFit)
        {
            plugin.processor.bridge.emptyQueue();
            queued = 0;
        }
        plugin.host().processBlock (block, plugin.midi);
        ++queued;
    }

    plugin.processor.bridge.clientConnected = false;
    state.SetItemsProcessed (state.iterations() * n);
}

// The physical floor of the send path: interleaving the two channels into one buffer.
void interleaveCopy (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    auto block = makeBlock (n);
    std::vector<float> out (2 * (size_t) n);

    for (auto _ : state)
    {
        const auto* left = block.getReadPointer (0);
        const auto* right = block.getReadPointer (1);
        auto* dest = out.data();
        for (int k = 0; k < n; ++k)
        {
            dest[2 * k] = left[k];
            dest[2 * k + 1] = right[k];
        }
        benchmark::DoNotOptimize (dest);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * n);
}

// What the callback's exact sequential sum of squares costs by itself: one float
// addition per frame, each waiting for the one before.
void sequentialSumOfSquares (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    auto block = makeBlock (n);

    for (auto _ : state)
    {
        const auto* left = block.getReadPointer (0);
        const auto* right = block.getReadPointer (1);
        float sum = 0.0f;
        for (int k = 0; k < n; ++k)
            sum += left[k] * left[k] + right[k] * right[k];
        benchmark::DoNotOptimize (sum);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * n);
}

//==============================================================================
// Skip path: no client in session.
void skipPath (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    Plugin plugin (n);
    auto block = makeBlock (n);

    for (auto _ : state)
    {
        plugin.host().processBlock (block, plugin.midi);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * n);
}

// The framework's own pass-through (its default bypassed processing), on the same processor;
// called by its qualified name, since the processor's own bypassed block also takes the transport.
void frameworkPassThrough (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    Plugin plugin (n);
    auto block = makeBlock (n);

    for (auto _ : state)
    {
        plugin.host().juce::AudioProcessor::processBlockBypassed (block, plugin.midi);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * n);
}

// A pass-through that moves every sample once, as a host does when its input and
// output buffers differ.
void copyingPassThrough (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    auto in = makeBlock (n);
    juce::AudioBuffer<float> out (2, n);

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (out.getWritePointer (ch), in.getReadPointer (ch), (size_t) n * sizeof (float));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * n);
}

//==============================================================================
// The queue alone: push a block, or push it and read it back.
void queuePush (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    BridgeServer bridge; // its thread never runs: this thread is producer and consumer
    bridge.clientConnected = true;
    std::vector<float> block (2 * (size_t) n, 0.25f);
    const auto blocksThatFit = (BridgeServer::queueCapacity - 1) / (2 * n);
    int queued = 0;

    for (auto _ : state)
    {
        if (queued == blocksThatFit)
        {
            bridge.emptyQueue();
            queued = 0;
        }
        bridge.pushAudio (block.data(), n);
        ++queued;
    }
    bridge.clientConnected = false;
    state.SetItemsProcessed (state.iterations() * 2 * n);
}

void queuePushAndDrain (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    BridgeServer bridge;
    bridge.clientConnected = true;
    std::vector<float> block (2 * (size_t) n, 0.25f), dest (2 * (size_t) n);

    for (auto _ : state)
    {
        bridge.pushAudio (block.data(), n);
        bridge.readSamples (dest.data(), bridge.getReadySamples());
        benchmark::DoNotOptimize (dest.data());
    }
    bridge.clientConnected = false;
    state.SetItemsProcessed (state.iterations() * 2 * n);
}

// The same bytes through plain memcpy, into and out of a ring of the queue's size
// walked in the same steps, so both see the same memory.
void memcpyInto (benchmark::State& state, bool andOut)
{
    const auto n = (int) state.range (0);
    const auto samples = 2 * (size_t) n;
    std::vector<float> ring ((size_t) BridgeServer::queueCapacity), block (samples, 0.25f), dest (samples);
    size_t position = 0;

    for (auto _ : state)
    {
        if (position + samples > ring.size())
            position = 0;
        std::memcpy (ring.data() + position, block.data(), samples * sizeof (float));
        if (andOut)
            std::memcpy (dest.data(), ring.data() + position, samples * sizeof (float));
        position += samples;
        benchmark::DoNotOptimize (dest.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) samples);
}

void memcpyIn (benchmark::State& state) { memcpyInto (state, false); }
void memcpyInAndOut (benchmark::State& state) { memcpyInto (state, true); }

//==============================================================================
// Keeps every run's median time per iteration (ns, the default unit), and prints as usual.
struct Collector final : public benchmark::ConsoleReporter
{
    std::map<std::string, double> medianNs;

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medianNs[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns (runs);
    }
};

std::string cpuModel()
{
    std::ifstream in ("/proc/cpuinfo");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind ("model name", 0) == 0)
            return line.substr (line.find (':') + 2);
    return "unknown";
}

void printTable (const Collector& c)
{
    const auto at = [&c] (const std::string& name, int n)
    {
        const auto it = c.medianNs.find (name + "/" + std::to_string (n));
        return it == c.medianNs.end() ? std::nan ("") : it->second;
    };

    std::printf (
        "\nmachine: %u cores, %s; medians of 5 repetitions\n", std::thread::hardware_concurrency(), cpuModel().c_str());
    std::printf ("%-52s %12s %12s %12s\n", "per block (ns) or ratio", "64 frames", "512 frames", "4096 frames");

    const auto row = [&] (const char* label, const std::function<double (int)>& value, const char* format)
    {
        std::printf ("%-52s", label);
        for (const auto n : blockSizes)
            std::printf (format, value (n));
        std::printf ("\n");
    };
    const auto ns = [&] (const char* label, const char* name)
    {
        row (
            label, [&] (int n) { return at (name, n); }, " %12.1f");
    };
    const auto ratio = [&] (const char* label, const char* num, const char* den)
    {
        row (
            label, [&] (int n) { return at (num, n) / at (den, n); }, " %11.2fx");
    };
    const auto perSample = [&] (const char* label, const char* name)
    {
        row (
            label, [&] (int n) { return at (name, n) / (2.0 * n); }, " %12.3f");
    };

    ns ("send path: processBlock, client in session", "sendPath");
    ns ("  floor: interleaving copy", "interleaveCopy");
    ratio ("  send / interleaving copy (goal <= 2.0x)", "sendPath", "interleaveCopy");
    ns ("  the exact sequential sum of squares alone", "sequentialSumOfSquares");
    ratio ("  send / sequential sum alone", "sendPath", "sequentialSumOfSquares");
    ns ("skip path: processBlock, no client", "skipPath");
    ns ("  floor: framework's pass-through (bypass)", "frameworkPassThrough");
    ratio ("  skip / framework's pass-through (goal <= 1.1x)", "skipPath", "frameworkPassThrough");
    ns ("  floor: copying pass-through (in to out)", "copyingPassThrough");
    row (
        "  (skip + copy) / copy (goal <= 1.1x)",
        [&] (int n) { return (at ("skipPath", n) + at ("copyingPassThrough", n)) / at ("copyingPassThrough", n); },
        " %11.2fx");
    perSample ("queue push, ns per sample", "queuePush");
    perSample ("  floor: memcpy into the ring, ns per sample", "memcpyIn");
    ratio ("  push / memcpy", "queuePush", "memcpyIn");
    perSample ("queue push and drain, ns per sample", "queuePushAndDrain");
    perSample ("  floor: memcpy in and out, ns per sample", "memcpyInAndOut");
    ratio ("  push and drain / memcpy", "queuePushAndDrain", "memcpyInAndOut");
}
} // namespace

BENCHMARK (sendPath)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (interleaveCopy)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (sequentialSumOfSquares)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (skipPath)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (frameworkPassThrough)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (copyingPassThrough)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (queuePush)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (memcpyIn)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (queuePushAndDrain)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (memcpyInAndOut)->Arg (64)->Arg (512)->Arg (4096);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    initialiseForMedians (argc, argv);

    Collector collector;
    benchmark::RunSpecifiedBenchmarks (&collector);
    printTable (collector);
    benchmark::Shutdown();
    return 0;
}
