/*
 * Checks FrameReader as a buffer that turns appended bytes into whole websocket frames: next
 * yields one frame per call or reports needMore or tooLong, getNumBuffered says how many bytes are
 * held, and clear drops them. takeAll drains next into Taken records, so each test compares
 * opcodes and payloads and then the bytes left over. The tests split frames at every byte, mix
 * opcodes, reserved bits and length forms, probe the 65536-byte payload limit and each bit of a
 * 64-bit length, and check that an incomplete or too long frame stays buffered until clear.
 */
#include "FramingTestSupport.h"
#include "bridge/FrameReader.h"
#include "bridge/Framing.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
using Status = FrameReader::Status;

// A frame's opcode and payload stored apart from the Frame, because takeAll passes the same Frame
// to every call of next.
struct Taken
{
    int opcode;
    Bytes payload;

    bool operator== (const Taken& other) const { return opcode == other.opcode && payload == other.payload; }
};

// Prints each payload byte as a number, so a zero or high byte in a mismatch stays readable.
[[maybe_unused]] std::ostream& operator<< (std::ostream& out, const Taken& t)
{
    out << "opcode " << t.opcode << ", " << t.payload.size() << " bytes:";

    for (const auto byte : t.payload)
        out << ' ' << static_cast<int> (byte);

    return out;
}

[[maybe_unused]] std::ostream& operator<< (std::ostream& out, Status s)
{
    // Any status other than frame and needMore prints as too long.
    return out << (s == Status::frame ? "frame" : s == Status::needMore ? "need more" : "too long");
}

void append (FrameReader& reader, const Bytes& bytes) { reader.append (bytes.data(), bytes.size()); }

// Takes frames until the reader has no whole one left; says why it stopped.
Status takeAll (FrameReader& reader, std::vector<Taken>& taken)
{
    FrameReader::Frame frame;

    for (;;)
    {
        const auto status = reader.next (frame);

        // needMore or tooLong ends the loop; frames taken before it stay in taken.
        if (status != Status::frame)
            return status;

        taken.push_back ({ frame.opcode, frame.payload });
    }
}
} // namespace

//==============================================================================
TEST (FrameReader, TextArrivesWholeOrSplitAnywhere)
{
    // Both masked and unmasked frames must parse the same way.
    for (const auto masked : { true, false })
    {
        const auto frame = statusFrame ("Split", masked);

        // Split point 0 delivers the frame in one read.
        for (std::size_t split = 0; split < frame.size(); ++split)
        {
            SCOPED_TRACE ((masked ? "masked, split at " : "unmasked, split at ") + std::to_string (split));

            FrameReader reader;
            std::vector<Taken> taken;

            // With split above zero, the first part alone must give no frame and stay buffered
            // whole.
            if (split > 0)
            {
                append (reader, slice (frame, 0, split));
                EXPECT_EQ (takeAll (reader, taken), Status::needMore);
                EXPECT_EQ (reader.getNumBuffered(), split);
                EXPECT_TRUE (taken.empty());
            }

            // After the rest arrives exactly one frame comes out and nothing is left, so no byte
            // of a finished frame is kept or read twice.
            append (reader, slice (frame, split, frame.size()));
            EXPECT_EQ (takeAll (reader, taken), Status::needMore);
            EXPECT_EQ (taken, (std::vector<Taken>{ { textFrame, statusJson ("Split") } }));
            EXPECT_EQ (reader.getNumBuffered(), 0u);
        }
    }
}

TEST (FrameReader, TextArrivingByteByByteComesOutOnce)
{
    FrameReader reader;
    std::vector<Taken> taken;

    const auto frame = statusFrame ("Bytes");

    for (std::size_t i = 0; i < frame.size(); ++i)
    {
        append (reader, slice (frame, i, i + 1));
        EXPECT_EQ (takeAll (reader, taken), Status::needMore);
        // The frame comes out only on its last byte; for every earlier i, taken is still empty.
        EXPECT_EQ (taken.size(), i + 1 < frame.size() ? 0u : 1u);
    }

    EXPECT_EQ (taken, (std::vector<Taken>{ { textFrame, statusJson ("Bytes") } }));
    EXPECT_EQ (reader.getNumBuffered(), 0u);
}

TEST (FrameReader, EachPieceComesOutAsTheFrameRulesSay)
{
    // 0x88 is FIN with opcode 8, a close; the payload is a two-byte code.
    const auto close = makeClientFrame (0x88, { 0x03, 0xE8 }, true);
    const auto after = statusFrame ("After");
    const Taken afterText{ textFrame, statusJson ("After") };
    const Taken pingAbc{ pingFrame, textBytes ("abc") };

    const auto zeroPayload = statusWithZeroByte();

    // These short payloads are sent in the 16-bit and 64-bit length forms, which the reader must
    // accept though a 7-bit length would fit them.
    const auto sixteen = textBytes ("{\"type\":\"status\",\"song\":\"Sixteen\"}");
    const auto sixtyFour = textBytes ("{\"type\":\"status\",\"song\":\"SixtyFour\"}");

    // end is both the status that stops takeAll after the last piece and the one a further next
    // must give; leftInBuffer is what getNumBuffered must report at that point.
    struct Case
    {
        const char* name;
        std::vector<Bytes> pieces; // one append each; every piece but the last leaves the frame incomplete
        std::vector<Taken> frames; // what comes out after the last piece, in order
        Status end;
        std::size_t leftInBuffer;
    };

    // Nothing is dropped here: which frames the session acts on is its own choice.
    const std::vector<Case> cases{
        { "two text frames in one read",
          { concat ({ statusFrame ("First"), after }) },
          { { textFrame, statusJson ("First") }, afterText },
          Status::needMore,
          0 },
        { "text then ping in one read",
          { concat ({ statusFrame ("First"), makeClientFrame (0x89, textBytes ("abc"), true) }) },
          { { textFrame, statusJson ("First") }, pingAbc },
          Status::needMore,
          0 },
        { "masked ping", { makeClientFrame (0x89, textBytes ("abc"), true) }, { pingAbc }, Status::needMore, 0 },
        { "unmasked ping", { makeClientFrame (0x89, textBytes ("abc"), false) }, { pingAbc }, Status::needMore, 0 },
        { "empty ping", { makeClientFrame (0x89, {}, true) }, { { pingFrame, {} } }, Status::needMore, 0 },
        { "close followed by text",
          { concat ({ close, after }) },
          { { closeFrame, { 0x03, 0xE8 } }, afterText },
          Status::needMore,
          0 },
        { "unmasked close", { makeClientFrame (0x88, {}, false) }, { { closeFrame, {} } }, Status::needMore, 0 },
        { "close with a reason",
          { makeClientFrame (0x88, { 0x0B, 0xB8, 'b', 'y', 'e' }, true) },
          { { closeFrame, { 0x0B, 0xB8, 'b', 'y', 'e' } } },
          Status::needMore,
          0 },
        { "close with a one-byte payload",
          { makeClientFrame (0x88, { 0x03 }, true) },
          { { closeFrame, { 0x03 } } },
          Status::needMore,
          0 },
        { "binary, then text",
          { concat ({ makeClientFrame (0x82, textBytes ("x"), true), after }) },
          { { binaryFrame, textBytes ("x") }, afterText },
          Status::needMore,
          0 },
        { "pong, then text",
          { concat ({ makeClientFrame (0x8A, textBytes ("abc"), true), after }) },
          { { pongFrame, textBytes ("abc") }, afterText },
          Status::needMore,
          0 },
        { "continuation, then text",
          { concat ({ statusFrame ("Cont", true, 0x80), after }) },
          { { continuationFrame, statusJson ("Cont") }, afterText },
          Status::needMore,
          0 },
        { "opcode 3, then text",
          { concat ({ statusFrame ("Reserved", true, 0x83), after }) },
          { { 0x3, statusJson ("Reserved") }, afterText },
          Status::needMore,
          0 },
        { "opcode 7, then text",
          { concat ({ statusFrame ("Reserved", true, 0x87), after }) },
          { { 0x7, statusJson ("Reserved") }, afterText },
          Status::needMore,
          0 },
        { "opcode B, then text",
          { concat ({ statusFrame ("Reserved", true, 0x8B), after }) },
          { { 0xB, statusJson ("Reserved") }, afterText },
          Status::needMore,
          0 },
        { "opcode F, then text",
          { concat ({ statusFrame ("Reserved", true, 0x8F), after }) },
          { { 0xF, statusJson ("Reserved") }, afterText },
          Status::needMore,
          0 },
        { "binary with reserved bits, then text",
          { concat ({ makeClientFrame (0xF2, textBytes ("x"), true), after }) },
          { { binaryFrame, textBytes ("x") }, afterText },
          Status::needMore,
          0 },
        { "reserved bits on text are not looked at",
          { statusFrame ("Rsv", true, 0xF1) },
          { { textFrame, statusJson ("Rsv") } },
          Status::needMore,
          0 },
        { "ping with reserved bits",
          { makeClientFrame (0xB9, textBytes ("abc"), true) },
          { pingAbc },
          Status::needMore,
          0 },
        { "FIN 0 then continuation: each fragment stands alone",
          { concat ({ statusFrame ("Fragment", true, 0x01), statusFrame ("Continuation", true, 0x80) }) },
          { { textFrame, statusJson ("Fragment") }, { continuationFrame, statusJson ("Continuation") } },
          Status::needMore,
          0 },
        { "empty text then text",
          { concat ({ makeClientFrame (0x81, {}, true), after }) },
          { { textFrame, {} }, afterText },
          Status::needMore,
          0 },
        { "text that is no JSON then text",
          { concat ({ makeClientFrame (0x81, textBytes ("not json"), true), after }) },
          { { textFrame, textBytes ("not json") }, afterText },
          Status::needMore,
          0 },
        // The text ends at the zero byte later; the frame carries every byte.
        { "zero byte in a text",
          { makeClientFrame (0x81, zeroPayload, true) },
          { { textFrame, zeroPayload } },
          Status::needMore,
          0 },
        { "16-bit form with a short length",
          { makeClientFrame (0x81, sixteen, true, 2) },
          { { textFrame, sixteen } },
          Status::needMore,
          0 },
        { "64-bit form with a short length",
          { makeClientFrame (0x81, sixtyFour, false, 8) },
          { { textFrame, sixtyFour } },
          Status::needMore,
          0 },
        { "one byte of a header", { { 0x81 } }, {}, Status::needMore, 1 },
        { "three bytes of a 16-bit form", { { 0x81, 0xFE, 0x00 } }, {}, Status::needMore, 3 },
        { "nine bytes of a 64-bit form", { { 0x81, 0xFF, 0, 0, 0, 0, 0, 0, 0 } }, {}, Status::needMore, 9 },
        { "masking key not complete", { { 0x81, 0x85, 0x37, 0xfa } }, {}, Status::needMore, 4 },
        { "payload one byte short", { slice (after, 0, after.size() - 1) }, {}, Status::needMore, after.size() - 1 },
        { "65536 announced is waited for",
          { { 0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00 } },
          {},
          Status::needMore,
          10 },
        { "65537 announced is too long at the tenth byte",
          { { 0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00 }, { 0x01 } },
          {},
          Status::tooLong,
          10 },
        { "top byte of a 64-bit length is too long at the tenth byte",
          { { 0x82, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }, { 0x00 } },
          {},
          Status::tooLong,
          10 },
        { "oversize frame after a good one",
          { concat ({ after, { 0x81, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01 } }) },
          { afterText },
          Status::tooLong,
          10 },
    };

    // For "65537 announced", nine bytes still lack the last length byte, so needMore with 9
    // buffered; the tenth completes 0x10001, one over 65536, and the reader reports tooLong with
    // all 10 bytes kept.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        FrameReader reader;
        std::vector<Taken> taken;
        std::size_t appended = 0;

        // Each piece but the last must give needMore, take nothing and leave every byte appended
        // so far buffered.
        for (std::size_t i = 0; i + 1 < c.pieces.size(); ++i)
        {
            append (reader, c.pieces[i]);
            appended += c.pieces[i].size();

            EXPECT_EQ (takeAll (reader, taken), Status::needMore);
            EXPECT_TRUE (taken.empty());
            EXPECT_EQ (reader.getNumBuffered(), appended);
        }

        append (reader, c.pieces.back());

        EXPECT_EQ (takeAll (reader, taken), c.end);
        EXPECT_EQ (taken, c.frames);
        EXPECT_EQ (reader.getNumBuffered(), c.leftInBuffer);

        // Asking again takes nothing: an incomplete or too long frame stays where it is.
        FrameReader::Frame again;
        EXPECT_EQ (reader.next (again), c.end);
        EXPECT_EQ (reader.getNumBuffered(), c.leftInBuffer);
    }
}

TEST (FrameReader, EveryBitOfA64BitLengthCounts)
{
    struct Case
    {
        const char* name;
        Bytes length; // the eight bytes after 0x7F
        Status status;
    };

    // Each length is read big-endian: { 0, 0, 0, 0, 0, 1, 0, 0 } is 65536, which is accepted, and
    // one set bit anywhere higher must give tooLong.
    const std::vector<Case> cases{
        { "65536", { 0, 0, 0, 0, 0, 1, 0, 0 }, Status::needMore },
        { "65537", { 0, 0, 0, 0, 0, 1, 0, 1 }, Status::tooLong },
        { "2^17", { 0, 0, 0, 0, 0, 2, 0, 0 }, Status::tooLong },
        { "2^24", { 0, 0, 0, 0, 1, 0, 0, 0 }, Status::tooLong },
        { "2^32", { 0, 0, 0, 1, 0, 0, 0, 0 }, Status::tooLong },
        { "2^40", { 0, 0, 1, 0, 0, 0, 0, 0 }, Status::tooLong },
        { "2^48", { 0, 1, 0, 0, 0, 0, 0, 0 }, Status::tooLong },
        { "2^56", { 1, 0, 0, 0, 0, 0, 0, 0 }, Status::tooLong },
        { "2^63", { 0x80, 0, 0, 0, 0, 0, 0, 0 }, Status::tooLong },
        // Would read as 5 if only the low 32 bits were kept.
        { "2^32 + 5", { 0, 0, 0, 1, 0, 0, 0, 5 }, Status::tooLong },
        { "all ones", { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF }, Status::tooLong },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // 0x7F announces a 64-bit length, and 0xFF is the same with the mask bit set; only the 10
        // header bytes are sent, so no masking key follows and the status rests on the length
        // alone.
        for (const auto masked : { false, true })
        {
            FrameReader reader;
            append (reader, concat ({ { 0x82, static_cast<std::uint8_t> (masked ? 0xFF : 0x7F) }, c.length }));

            FrameReader::Frame frame;
            EXPECT_EQ (reader.next (frame), c.status);
            // All ten bytes stay buffered, whether the reader waits for more or refuses.
            EXPECT_EQ (reader.getNumBuffered(), 10u);
        }
    }
}

TEST (FrameReader, LargestFrameIsBufferedWithinBoundsAndComesOutWhole)
{
    FrameReader reader;
    std::vector<Taken> taken;

    // 65536 is the largest accepted payload; its header is 2 bytes, 8 length bytes and 4 mask
    // bytes, 14 in all.
    const auto payload = pattern (65536);
    const auto frame = makeClientFrame (0x89, payload, true);
    ASSERT_EQ (frame.size(), 14u + 65536u);

    // The 65550 bytes go in 4000 at a time: 17 appends, the last carrying 1550.
    for (std::size_t from = 0; from < frame.size(); from += 4000)
    {
        const auto to = std::min (frame.size(), from + 4000);
        append (reader, slice (frame, from, to));
        EXPECT_EQ (takeAll (reader, taken), Status::needMore);

        // Between reads at most the start of one frame is kept.
        EXPECT_LT (reader.getNumBuffered(), 14u + 65536u);

        // Until the last slice nothing comes out, so the buffer holds exactly the bytes sent so
        // far.
        if (to < frame.size())
            EXPECT_EQ (reader.getNumBuffered(), to);
    }

    EXPECT_EQ (reader.getNumBuffered(), 0u);
    EXPECT_EQ (taken, (std::vector<Taken>{ { pingFrame, payload } }));
}

TEST (FrameReader, ClearForgetsWhatAnEarlierSessionLeft)
{
    struct Case
    {
        const char* name;
        Bytes leftOver;
    };

    // Each leftover is something next leaves in place: an incomplete frame, a too long length, and
    // a masked header of length 5 with no key or payload.
    const std::vector<Case> cases{
        { "half a frame", slice (statusFrame ("Old"), 0, 7) },
        { "a too long announcement", { 0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 1 } },
        { "a header alone", { 0x81, 0x85 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        FrameReader reader;
        std::vector<Taken> taken;

        append (reader, c.leftOver);
        // The status is not checked here; only the leftover bytes must remain, as a later session
        // would find them without clear.
        takeAll (reader, taken);
        ASSERT_EQ (reader.getNumBuffered(), c.leftOver.size());

        reader.clear();
        EXPECT_EQ (reader.getNumBuffered(), 0u);

        // After clear the new frame must parse from its own first byte, not as the rest of the
        // leftover bytes.
        append (reader, statusFrame ("New"));
        EXPECT_EQ (takeAll (reader, taken), Status::needMore);
        EXPECT_EQ (taken, (std::vector<Taken>{ { textFrame, statusJson ("New") } }));
        EXPECT_EQ (reader.getNumBuffered(), 0u);
    }
}
