#pragma once

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/base/ibstream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

/*  A VST3 stream over a copy of some bytes, as a host hands a project's state to a
    component (IComponent::setState) or takes one (getState). It hands out at most
    `piece` bytes per read, as some hosts' streams do, and answers for its size only
    when `sizeable`, so that both of the framework's ways of reading a stream are
    taken. Writes go on at the position, growing the bytes.

    Threading contract: one thread at a time. Made on the stack or as a member: the
    reference count is kept for the callee's sake and never deletes the stream.
*/
class ChunkStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    explicit ChunkStream (const void* data = nullptr,
                          size_t size = 0,
                          bool isSizeable = true,
                          Steinberg::int32 pieceBytes = std::numeric_limits<Steinberg::int32>::max())
        : bytes (static_cast<const char*> (data), static_cast<const char*> (data) + size), sizeable (isSizeable),
          piece (std::max<Steinberg::int32> (1, pieceBytes))
    {
    }

    virtual ~ChunkStream() = default;

    const std::vector<char>& getBytes() const noexcept { return bytes; }

    juce::MemoryBlock toMemoryBlock() const { return { bytes.data(), bytes.size() }; }

    //==============================================================================
    // Steinberg::FUnknown
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        QUERY_INTERFACE (iid, obj, Steinberg::FUnknown::iid, Steinberg::IBStream)
        QUERY_INTERFACE (iid, obj, Steinberg::IBStream::iid, Steinberg::IBStream)

        if (sizeable)
            QUERY_INTERFACE (iid, obj, Steinberg::ISizeableStream::iid, Steinberg::ISizeableStream)

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }

    //==============================================================================
    // Steinberg::IBStream
    Steinberg::tresult PLUGIN_API read (void* buffer,
                                        Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesRead) override
    {
        const auto available = (Steinberg::int64) bytes.size() - position;
        const auto count = (Steinberg::int32) std::max<Steinberg::int64> (
            0, std::min<Steinberg::int64> ({ (Steinberg::int64) numBytes, (Steinberg::int64) piece, available }));

        if (count > 0)
            std::memcpy (buffer, bytes.data() + position, (size_t) count);

        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = count;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void* buffer,
                                         Steinberg::int32 numBytes,
                                         Steinberg::int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;

        const auto end = (size_t) position + (size_t) numBytes;
        bytes.resize (std::max (bytes.size(), end));
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position = (Steinberg::int64) end;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (Steinberg::int64) bytes.size();

        if (base + pos < 0 || base + pos > (Steinberg::int64) bytes.size())
            return Steinberg::kInvalidArgument;

        position = base + pos;

        if (result != nullptr)
            *result = position;

        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos == nullptr)
            return Steinberg::kInvalidArgument;

        *pos = position;
        return Steinberg::kResultTrue;
    }

    //==============================================================================
    // Steinberg::ISizeableStream
    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = (Steinberg::int64) bytes.size();
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override
    {
        if (size < 0)
            return Steinberg::kInvalidArgument;

        bytes.resize ((size_t) size);
        position = std::min (position, size);
        return Steinberg::kResultOk;
    }

private:
    std::vector<char> bytes;
    bool sizeable;
    Steinberg::int32 piece;
    Steinberg::int64 position = 0;
    std::atomic<Steinberg::uint32> references{ 1 };

    JUCE_DECLARE_NON_COPYABLE (ChunkStream)
};
