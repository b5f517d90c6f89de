#include "BridgeServerProbe.h"
#include "bridge/AudioQueue.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
constexpr int capacity = BridgeServer::queueCapacity;

// Interleaved frames whose samples carry their own running index, so order and
// completeness can be checked on the way out.
std::vector<float> indexedFrames (int numFrames, int firstIndex)
{
    std::vector<float> v ((size_t) (2 * numFrames));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = (float) (firstIndex + (int) i);
    return v;
}

// The bridge's queue on its own: the test is both producer and consumer.
struct Queue : public ::testing::Test
{
    AudioQueue queue{ capacity };

    void push (const std::vector<float>& v) { queue.push (v.data(), (int) v.size() / 2); }

    std::vector<float> drain()
    {
        std::vector<float> out ((size_t) queue.getReadySamples());
        queue.read (out.data(), (int) out.size());
        return out;
    }
};
} // namespace

// The bridge's members hand blocks to its queue only while a client is in session.
TEST (BridgeObject, QueuesOnlyWhileAClientIsInSession)
{
    const auto block = indexedFrames (100, 0);

    {
        SCOPED_TRACE ("no client");
        BridgeServer bridge; // thread never started: the test plays both threads
        bridge.pushAudio (block.data(), 100);
        EXPECT_EQ (bridge.getReadySamples(), 0);
        EXPECT_EQ (BridgeServerProbe::queue (bridge).getFreeSpace(), capacity - 1);
    }

    {
        SCOPED_TRACE ("a client");
        BridgeServer bridge;
        bridge.clientConnected = true;
        bridge.pushAudio (block.data(), 100);
        bridge.pushAudio (block.data(), 100);
        ASSERT_EQ (bridge.getReadySamples(), 400);

        std::vector<float> firstBlock (200);
        bridge.readSamples (firstBlock.data(), 200);
        EXPECT_EQ (firstBlock, block);

        bridge.emptyQueue();
        EXPECT_EQ (bridge.getReadySamples(), 0);
        EXPECT_EQ (BridgeServerProbe::queue (bridge).getFreeSpace(), capacity - 1);
    }
}

TEST_F (Queue, BlockOfExactlyTheFreeSpaceFitsOneFrameMoreIsDroppedWhole)
{
    // 383998 samples is the largest even amount that fits (one slot stays empty).
    push (indexedFrames (capacity / 2 - 1 - 100, 0));
    const auto free = queue.getFreeSpace();
    ASSERT_EQ (free, 201);

    push (indexedFrames (101, 0)); // 202 samples: one frame too many
    EXPECT_EQ (queue.getReadySamples(), capacity - 1 - 201);

    push (indexedFrames (100, 0)); // 200 samples fit
    EXPECT_EQ (queue.getReadySamples(), capacity - 2);
    EXPECT_EQ (queue.getFreeSpace(), 1);
}

TEST_F (Queue, WrapAroundReadsBackInPushOrder)
{
    // Move both positions near the end of the ring, then push across it.
    const auto filler = indexedFrames (capacity / 2 - 50, 0);
    push (filler);
    std::vector<float> sink (filler.size());
    queue.read (sink.data(), (int) sink.size());
    ASSERT_EQ (queue.getReadySamples(), 0);

    const auto a = indexedFrames (30, 1000);
    const auto b = indexedFrames (40, 2000); // straddles the end of the ring
    push (a);
    push (b);

    std::vector<float> expected (a);
    expected.insert (expected.end(), b.begin(), b.end());
    EXPECT_EQ (drain(), expected);
}

TEST_F (Queue, FullQueueKeepsItsOldBlocksInOrder)
{
    const int blockFrames = 4000;
    int index = 0;
    for (int i = 0; i < 60; ++i, index += 2 * blockFrames) // more than fits
        push (indexedFrames (blockFrames, index));

    const auto out = drain();
    const auto kept = (size_t) ((capacity - 1) / (2 * blockFrames)) * 2 * blockFrames;
    ASSERT_EQ (out.size(), kept);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], (float) i) << i;
}

TEST_F (Queue, ReadingPartOfTheReadySamplesLeavesTheRest)
{
    push (indexedFrames (10, 0));
    std::vector<float> firstPart (6);
    queue.read (firstPart.data(), 6);
    EXPECT_EQ (firstPart, (std::vector<float>{ 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ (queue.getReadySamples(), 14);
    EXPECT_EQ (drain().front(), 6.0f);
}

TEST_F (Queue, EmptyingUnderABusyProducerNeverCutsABlock)
{
    // A real producer thread pushes numbered blocks; the consumer empties and
    // reads at random. Every block read must be whole and in order. The consumer
    // decides when both sides have overlapped long enough: a producer that ran a
    // fixed number of blocks could finish before the consumer had its turn. An
    // emptying that wrote the producer's position shows only now and then, so
    // the two overlap for a while whatever the counts.
    constexpr int blockFrames = 333;
    constexpr int wantedReads = 400;
    constexpr int wantedBlocks = 20000;
    constexpr std::uint32_t wantedMs = 1000;
    std::atomic<bool> done{ false };
    std::atomic<int> blocksPushed{ 0 };

    std::thread producer (
        [&]
        {
            std::vector<float> block (2 * blockFrames);
            for (int n = 0; n < (1 << 28) && !done.load(); ++n)
            {
                for (int i = 0; i < 2 * blockFrames; ++i)
                    block[(size_t) i] = (float) ((n % 16384) * 1024 + i); // exact in a float
                queue.push (block.data(), blockFrames);
                blocksPushed.fetch_add (1);
            }
        });

    // Stops the producer however the loop below ends, so that a failed assertion
    // is reported as a failure, not as an abort for a thread never joined.
    struct ProducerStop
    {
        std::atomic<bool>& done;
        std::thread& producer;

        ~ProducerStop()
        {
            done = true;

            if (producer.joinable())
                producer.join();
        }
    } producerStop{ done, producer };

    juce::Random random (1234);
    std::vector<float> out ((size_t) capacity);
    int reads = 0, empties = 0;
    const auto start = juce::Time::getMillisecondCounter();
    const auto elapsedMs = [start] { return juce::Time::getMillisecondCounter() - start; };

    while ((reads < wantedReads || blocksPushed.load() < wantedBlocks || elapsedMs() < wantedMs) && elapsedMs() < 3000)
    {
        if (random.nextInt (4) == 0)
        {
            queue.empty();
            ++empties;
        }

        const auto ready = queue.getReadySamples();
        ASSERT_EQ (ready % 2, 0);
        ASSERT_EQ (ready % (2 * blockFrames), 0) << "a block is partly in the queue";

        queue.read (out.data(), ready);
        for (int i = 0; i < ready; i += 2 * blockFrames)
        {
            const auto head = (int) out[(size_t) i];
            ASSERT_EQ (head % 1024, 0) << "block does not start at its head";
            for (int j = 1; j < 2 * blockFrames; ++j)
                ASSERT_EQ (out[(size_t) (i + j)], (float) (head + j));
        }
        ++reads;
    }

    done = true;
    producer.join();
    EXPECT_GT (blocksPushed.load(), 1000);
    EXPECT_GT (empties, 10);
    EXPECT_GT (reads, 40);
}

TEST_F (Queue, OversizedOrEmptyBlocksAreIgnored)
{
    float sample = 1.0f;
    queue.push (&sample, 0);
    queue.push (nullptr, 0);
    queue.push (&sample, -3);
    queue.push (&sample, std::numeric_limits<int>::max()); // must not overflow or read
    EXPECT_EQ (queue.getReadySamples(), 0);
}

TEST (Transport, SetTransportStoresEachValue)
{
    BridgeServer bridge;
    bridge.setTransport (true, 140.0, 33.5, 7, 8, 31.0);
    const auto t = BridgeServerProbe::transport (bridge);
    EXPECT_TRUE (t.playing);
    EXPECT_EQ (t.bpm, 140.0);
    EXPECT_EQ (t.ppq, 33.5);
    EXPECT_EQ (t.barStartPpq, 31.0);
    EXPECT_EQ (t.numerator, 7);
    EXPECT_EQ (t.denominator, 8);
}
