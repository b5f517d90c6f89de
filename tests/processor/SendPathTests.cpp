#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

namespace
{
// A prepared processor with a client flagged as in session; the test thread plays
// the bridge's consumer.
struct SendPath : public ::testing::Test
{
    QuorvaneProcessor p;

    void SetUp() override
    {
        p.prepareToPlay (48000.0, 512);
        p.bridge.clientConnected = true;
    }

    void TearDown() override { p.bridge.clientConnected = false; }

    std::vector<float> send (juce::AudioBuffer<float>& block)
    {
        process (p, block);
        return BridgeServerProbe::drain (p.bridge);
    }

    struct Meter
    {
        float sum, peak;
        int count;
    };

    Meter takeMeter()
    {
        return { p.meterSumSquares.exchange (0.0f), p.meterPeak.exchange (0.0f), p.meterSampleCount.exchange (0) };
    }
};

// Gains of the sent frames, recovered from a block whose input is all ones.
std::vector<float> leftGains (const std::vector<float>& sent)
{
    std::vector<float> gains;
    for (size_t i = 0; i < sent.size(); i += 2)
        gains.push_back (sent[i]);
    return gains;
}

juce::AudioBuffer<float> ones (int numChannels, int numFrames)
{
    juce::AudioBuffer<float> b (numChannels, numFrames);
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), 1.0f, numFrames);
    return b;
}
} // namespace

TEST_F (SendPath, StereoAtZeroDecibelsIsBitExactInterleavedAndCounted)
{
    p.meterPeak = 0.75f; // an old, larger peak survives
    auto block = makeBlock (2, 512);
    const auto input = block; // the host's audio must come back untouched

    const auto sent = send (block);

    ASSERT_EQ (sent.size(), 1024u);
    for (int k = 0; k < 512; ++k)
    {
        ASSERT_EQ (sent[(size_t) (2 * k)], input.getSample (0, k)) << k;
        ASSERT_EQ (sent[(size_t) (2 * k + 1)], input.getSample (1, k)) << k;
    }

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (0, std::memcmp (block.getReadPointer (ch), input.getReadPointer (ch), 512 * sizeof (float)));

    double expectedSum = 0.0;
    for (auto s : sent)
        expectedSum += (double) s * s;

    const auto m = takeMeter();
    EXPECT_EQ (m.count, 1024);
    EXPECT_NEAR (m.sum, expectedSum, expectedSum * 1e-5);
    EXPECT_EQ (m.peak, 0.75f);

    send (block);
    EXPECT_FLOAT_EQ (takeMeter().peak, input.getMagnitude (0, 512));
}

TEST_F (SendPath, MonoInputGoesToBothSides)
{
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (p.setBusesLayout (mono));
    p.prepareToPlay (48000.0, 256);
    setParameter (p, "sendGain", -6.0f);
    p.prepareToPlay (48000.0, 256); // no ramp: the prepared gain is the target

    auto block = makeBlock (1, 256);
    const auto sent = send (block);
    const auto g = juce::Decibels::decibelsToGain (-6.0f);

    ASSERT_EQ (sent.size(), 512u);
    for (int k = 0; k < 256; ++k)
    {
        EXPECT_EQ (sent[(size_t) (2 * k)], g * block.getSample (0, k));
        EXPECT_EQ (sent[(size_t) (2 * k + 1)], g * block.getSample (0, k));
    }
}

TEST_F (SendPath, MuteRampsToSilenceOver50msAndKeepsStreaming)
{
    setParameter (p, "sendMute", 1.0f);

    std::vector<float> gains;
    for (int b = 0; b < 6; ++b) // 3072 frames
    {
        auto block = ones (2, 512);
        const auto g = leftGains (send (block));
        gains.insert (gains.end(), g.begin(), g.end());
    }

    ASSERT_EQ (gains.size(), 3072u);
    EXPECT_NEAR (gains[0], 1.0f - 1.0f / 2400.0f, 1e-5f); // the first frame is already one step along
    EXPECT_NEAR (gains[1199], 0.5f, 1e-4f);
    EXPECT_GT (gains[2398], 0.0f);
    EXPECT_EQ (gains[2399], 0.0f);    // the last frame of the ramp is exactly the target
    for (size_t k = 1; k < 2399; ++k) // the last step snaps onto the target
        ASSERT_NEAR (gains[k - 1] - gains[k], 1.0f / 2400.0f, 1e-5f) << k;
    for (size_t k = 2400; k < gains.size(); ++k)
        ASSERT_EQ (gains[k], 0.0f) << k;

    // Silent blocks are still sent and counted.
    takeMeter();
    auto block = ones (2, 512);
    EXPECT_EQ (send (block).size(), 1024u);
    const auto m = takeMeter();
    EXPECT_EQ (m.sum, 0.0f);
    EXPECT_EQ (m.count, 1024);
    EXPECT_EQ (m.peak, 0.0f);
}

// A muted send starts silent after every preparation; an unmuted one at its gain.
TEST_F (SendPath, PreparationStartsTheRampWhereMuteAndGainPutIt)
{
    struct Case
    {
        const char* name;
        float gainDb;
        bool mute;
        float expectedGain;
    };

    const std::vector<Case> cases{
        { "muted at 0 dB", 0.0f, true, 0.0f },
        { "muted at +12 dB", 12.0f, true, 0.0f },
        { "unmuted at 0 dB", 0.0f, false, 1.0f },
        { "unmuted at -6 dB", -6.0f, false, juce::Decibels::decibelsToGain (-6.0f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Sending first, so that the preparation has a ramp in progress to put right.
        setParameter (p, "sendMute", 0.0f);
        setParameter (p, "sendGain", 0.0f);
        auto before = ones (2, 512);
        send (before);

        setParameter (p, "sendGain", c.gainDb);
        setParameter (p, "sendMute", c.mute ? 1.0f : 0.0f);
        // Each re-preparation (rate, block size or reactivation) starts from scratch.
        for (const auto rate : { 48000.0, 44100.0 })
        {
            p.prepareToPlay (rate, 512);

            auto block = ones (2, 512);
            const auto g = leftGains (send (block));
            ASSERT_EQ (g.size(), 512u);
            for (size_t k = 0; k < g.size(); ++k)
                ASSERT_EQ (g[k], c.expectedGain) << rate << " Hz, frame " << k;
        }
    }
}

TEST_F (SendPath, GainChangeRampsAndARetargetStartsAFreshRamp)
{
    // Prepared at 0 dB: the gain stands at 1.0 with no ramp running.
    const auto target = juce::Decibels::decibelsToGain (-6.0f);
    auto first = ones (2, 1200);
    setParameter (p, "sendGain", -6.0f);
    const auto g1 = leftGains (send (first));
    const auto step = (1.0f - target) / 2400.0f;
    EXPECT_NEAR (g1[0], 1.0f - step, 1e-5f);
    EXPECT_NEAR (g1[1199], 1.0f - 1200.0f * step, 1e-4f);

    // Re-target half way: a new 2400-frame ramp from where the gain stands.
    const auto reached = g1[1199];
    setParameter (p, "sendGain", 0.0f);
    std::vector<float> g2;
    for (int b = 0; b < 3; ++b)
    {
        auto block = ones (2, 1200);
        const auto g = leftGains (send (block));
        g2.insert (g2.end(), g.begin(), g.end());
    }
    const auto step2 = (1.0f - reached) / 2400.0f;
    EXPECT_NEAR (g2[0], reached + step2, 1e-5f);
    EXPECT_LT (g2[2398], 1.0f);
    EXPECT_EQ (g2[2399], 1.0f);
    EXPECT_EQ (g2[3599], 1.0f);
}

TEST_F (SendPath, RampRunsInHostTimeWithoutAClient)
{
    p.bridge.clientConnected = false;
    setParameter (p, "sendMute", 1.0f);
    auto silent = ones (2, 1200);
    process (p, silent);
    EXPECT_EQ (p.bridge.getReadySamples(), 0);
    EXPECT_EQ (p.meterSampleCount.load(), 0);
    EXPECT_EQ (p.meterSumSquares.load(), 0.0f);

    // The client arrives half way through the fade and hears the rest of it.
    p.bridge.clientConnected = true;
    auto block = ones (2, 1200);
    const auto g = leftGains (send (block));
    EXPECT_NEAR (g[0], 0.5f - 1.0f / 2400.0f, 1e-4f);
    EXPECT_EQ (g[1199], 0.0f);
}

TEST_F (SendPath, BlockSizeBoundaries)
{
    struct Case
    {
        int prepared, frames;
        bool sent;
    };
    // The buffer holds max(prepared, 4096) frames; a longer block is skipped but still moves the ramp.
    for (const auto& c : { Case{ 512, 4096, true },
                           Case{ 512, 4097, false },
                           Case{ 8192, 8192, true },
                           Case{ 8192, 8193, false },
                           Case{ 0, 4096, true },
                           Case{ -5, 4097, false } })
    {
        p.prepareToPlay (48000.0, c.prepared);
        setParameter (p, "sendMute", 1.0f);
        takeMeter();
        auto block = ones (2, c.frames);
        const auto sent = send (block);
        EXPECT_EQ (sent.size(), c.sent ? 2u * (size_t) c.frames : 0u) << c.prepared << "/" << c.frames;
        EXPECT_EQ (takeMeter().count, c.sent ? 2 * c.frames : 0) << c.prepared << "/" << c.frames;

        // Either way the 2400-frame fade is over.
        auto next = ones (2, 16);
        const auto g = leftGains (send (next));
        EXPECT_EQ (g[0], 0.0f) << c.prepared << "/" << c.frames;
        setParameter (p, "sendMute", 0.0f);
    }
}

TEST_F (SendPath, ZeroLengthBlockChangesNothing)
{
    setParameter (p, "sendMute", 1.0f);
    auto warmUp = ones (2, 100);
    send (warmUp);
    takeMeter();

    juce::AudioBuffer<float> empty (2, 0);
    EXPECT_TRUE (send (empty).empty());
    const auto m = takeMeter();
    EXPECT_EQ (m.count, 0);
    EXPECT_EQ (m.sum, 0.0f);

    auto block = ones (2, 1);
    EXPECT_NEAR (leftGains (send (block))[0], 1.0f - 101.0f / 2400.0f, 1e-5f);
}

TEST_F (SendPath, FullQueueDropsTheBlockButCountsIt)
{
    // Fill the queue without draining: 383998 samples fit, then every block is dropped whole.
    auto block = ones (2, 4096);
    int pushed = 0;
    while (p.bridge.getReadySamples() + 8192 <= BridgeServer::queueCapacity - 1 && pushed < 100)
    {
        process (p, block);
        ++pushed;
    }
    const auto before = p.bridge.getReadySamples();
    takeMeter();
    process (p, block);
    EXPECT_EQ (p.bridge.getReadySamples(), before);
    EXPECT_EQ (takeMeter().count, 8192);
}

TEST_F (SendPath, AccumulatorsSumOverManyBlocks)
{
    double sum = 0.0;
    float peak = 0.0f;
    int count = 0;
    for (int b = 0; b < 20; ++b)
    {
        auto block = makeBlock (2, 300, 0.01f * (float) b);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 300; ++k)
            {
                const auto s = block.getSample (ch, k);
                sum += (double) s * s;
                peak = std::max (peak, std::abs (s));
            }
        count += 600;
        send (block);
    }
    const auto m = takeMeter();
    EXPECT_EQ (m.count, count);
    EXPECT_NEAR (m.sum, sum, sum * 1e-4);
    EXPECT_EQ (m.peak, peak);
}

//==============================================================================
TEST_F (SendPath, TransportIsCapturedOnEveryBlockWhenThereIsAPosition)
{
    p.bridge.clientConnected = false; // independent of the send test
    FakePlayHead head;
    p.setPlayHead (&head);

    auto block = makeBlock (2, 64);
    const auto initial = BridgeServerProbe::transport (p.bridge);
    EXPECT_FALSE (initial.playing);
    EXPECT_EQ (initial.bpm, 0.0);
    EXPECT_EQ (initial.ppq, 0.0);
    EXPECT_EQ (initial.barStartPpq, 0.0);
    EXPECT_EQ (initial.numerator, 4);
    EXPECT_EQ (initial.denominator, 4);

    juce::AudioPlayHead::PositionInfo full;
    full.setIsPlaying (true);
    full.setBpm (92.5);
    full.setPpqPosition (17.25);
    full.setPpqPositionOfLastBarStart (15.0);
    full.setTimeSignature (juce::AudioPlayHead::TimeSignature{ 6, 8 });
    head.position = full;
    process (p, block);
    auto t = BridgeServerProbe::transport (p.bridge);
    EXPECT_TRUE (t.playing);
    EXPECT_EQ (t.bpm, 92.5);
    EXPECT_EQ (t.ppq, 17.25);
    EXPECT_EQ (t.barStartPpq, 15.0);
    EXPECT_EQ (t.numerator, 6);
    EXPECT_EQ (t.denominator, 8);

    // No position: everything stays.
    head.position.reset();
    process (p, block);
    t = BridgeServerProbe::transport (p.bridge);
    EXPECT_EQ (t.bpm, 92.5);
    EXPECT_EQ (t.numerator, 6);

    // A sparse position: what it lacks reads as 0 and 4/4.
    juce::AudioPlayHead::PositionInfo sparse;
    sparse.setIsPlaying (true);
    head.position = sparse;
    process (p, block);
    t = BridgeServerProbe::transport (p.bridge);
    EXPECT_TRUE (t.playing);
    EXPECT_EQ (t.bpm, 0.0);
    EXPECT_EQ (t.ppq, 0.0);
    EXPECT_EQ (t.barStartPpq, 0.0);
    EXPECT_EQ (t.numerator, 4);
    EXPECT_EQ (t.denominator, 4);

    // Values are stored as given, unvalidated.
    juce::AudioPlayHead::PositionInfo odd;
    odd.setBpm (0.0);
    odd.setPpqPosition (-3.5);
    odd.setTimeSignature (juce::AudioPlayHead::TimeSignature{ 0, 0 });
    head.position = odd;
    process (p, block);
    t = BridgeServerProbe::transport (p.bridge);
    EXPECT_FALSE (t.playing);
    EXPECT_EQ (t.ppq, -3.5);
    EXPECT_EQ (t.numerator, 0);
    EXPECT_EQ (t.denominator, 0);

    p.setPlayHead (nullptr);
}

// The host's bypass: the transport keeps following the host, and nothing else moves.
TEST_F (SendPath, BypassedBlockTakesTheTransportAndNothingElse)
{
    FakePlayHead head;
    p.setPlayHead (&head);

    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (true);
    position.setBpm (120.0);
    position.setPpqPosition (1.0);
    position.setPpqPositionOfLastBarStart (0.0);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature{ 4, 4 });
    head.position = position;

    // A mute ramp half way down, and meter sums not yet taken.
    auto first = ones (2, 1200);
    send (first);
    setParameter (p, "sendMute", 1.0f);
    auto half = ones (2, 1200);
    const auto fading = leftGains (send (half));
    const auto meterBefore = std::make_tuple (p.meterSumSquares.load(), p.meterPeak.load(), p.meterSampleCount.load());

    struct Block
    {
        double ppq, barStart;
        bool playing;
    };
    const std::vector<Block> blocks{ { 5.5, 4.0, true }, { 9.25, 8.0, true }, { 9.25, 8.0, false } };

    for (const auto& b : blocks)
    {
        position.setPpqPosition (b.ppq);
        position.setPpqPositionOfLastBarStart (b.barStart);
        position.setIsPlaying (b.playing);
        position.setBpm (b.ppq * 10.0);
        head.position = position;

        auto block = makeBlock (2, 512);
        const auto input = block;
        juce::MidiBuffer midi;
        p.processBlockBypassed (block, midi);

        const auto t = BridgeServerProbe::transport (p.bridge);
        EXPECT_EQ (t.ppq, b.ppq);
        EXPECT_EQ (t.barStartPpq, b.barStart);
        EXPECT_EQ (t.playing, b.playing);
        EXPECT_EQ (t.bpm, b.ppq * 10.0);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (0, std::memcmp (block.getReadPointer (ch), input.getReadPointer (ch), 512 * sizeof (float)));
        EXPECT_EQ (p.bridge.getReadySamples(), 0) << "audio handed over while bypassed";
        EXPECT_EQ (std::make_tuple (p.meterSumSquares.load(), p.meterPeak.load(), p.meterSampleCount.load()),
                   meterBefore);
    }

    // The ramp stood still: the next block goes on from where the fade was.
    auto after = ones (2, 1200);
    const auto resumed = leftGains (send (after));
    ASSERT_NEAR (fading.back(), 0.5f, 1e-4f);
    EXPECT_NEAR (resumed[0], fading.back() - 1.0f / 2400.0f, 1e-5f);
    EXPECT_EQ (resumed[1199], 0.0f);

    p.setPlayHead (nullptr);
}

TEST_F (SendPath, PrepareStoresTheRateForTheBridge)
{
    p.prepareToPlay (96000.0, 128);
    EXPECT_EQ (p.bridge.sampleRate.load(), 96000.0);
    p.prepareToPlay (44100.0, 128);
    EXPECT_EQ (p.bridge.sampleRate.load(), 44100.0);
}

//==============================================================================
// However the send loop is arranged, each sent sample, the block's sum of squares
// and its peak must be exactly what the frame-by-frame definition gives. A reference
// ramp walks the same blocks with the same targets.
TEST_F (SendPath, EveryBlockEqualsTheFrameByFrameDefinitionExactly)
{
    struct Step
    {
        int frames;
        float gainDb;
        bool mute;
    };
    // Ramps that start, run through whole blocks, end inside one, are retargeted
    // half way, and blocks with no ramp at all.
    const Step steps[] = {
        { 512, 0.0f, false },  { 1000, 0.0f, true },   { 1000, 0.0f, true }, { 1000, 0.0f, true },
        { 300, -6.0f, false }, { 4096, -6.0f, false }, { 7, 3.5f, false },   { 64, -24.0f, false },
        { 1, -24.0f, false },  { 4096, 12.0f, false }, { 333, 12.0f, true }, { 4096, -0.1f, false }
    };

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> ramp;
    ramp.reset (48000.0, 0.05);
    ramp.setCurrentAndTargetValue (1.0f);
    juce::Random random (99);

    for (size_t s = 0; s < std::size (steps); ++s)
    {
        const auto& step = steps[s];
        setParameter (p, "sendGain", step.gainDb);
        setParameter (p, "sendMute", step.mute ? 1.0f : 0.0f);

        juce::AudioBuffer<float> block (2, step.frames);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < step.frames; ++k)
                block.setSample (ch, k, random.nextFloat() * 3.0f - 1.5f);

        // The value the host's normalised setting turned into, as the callback reads it.
        const auto db = p.apvts.getRawParameterValue ("sendGain")->load();
        ramp.setTargetValue (step.mute ? 0.0f : juce::Decibels::decibelsToGain (db));
        std::vector<float> expected;
        float sum = 0.0f, peak = 0.0f;
        for (int k = 0; k < step.frames; ++k)
        {
            const auto g = ramp.getNextValue();
            const auto l = g * block.getSample (0, k);
            const auto r = g * block.getSample (1, k);
            expected.push_back (l);
            expected.push_back (r);
            peak = std::max (peak, std::max (std::abs (l), std::abs (r)));
            sum += l * l + r * r;
        }

        takeMeter();
        const auto sent = send (block);
        const auto m = takeMeter();
        ASSERT_EQ (sent.size(), expected.size()) << "step " << s;
        for (size_t i = 0; i < sent.size(); ++i)
            ASSERT_EQ (sent[i], expected[i]) << "step " << s << ", sample " << i;
        EXPECT_EQ (m.sum, sum) << "step " << s;
        EXPECT_EQ (m.peak, peak) << "step " << s;
    }
}
