#pragma once

#include "BridgeServerProbe.h"
#include "LoopbackPair.h"

#include <cstdint>
#include <memory>
#include <vector>

// Waits until the bridge's end of the pair is readable, then pumps until the
// kernel has nothing more for it. Returns the first false result, else true.
bool deliverAndPump (LoopbackPair& pair, BridgeServer& bridge, const Bytes& bytes);

// One client frame as RFC 6455 lays it out. lengthForm 0 picks the shortest
// form; 2 or 8 forces the 16-bit or 64-bit one.
Bytes makeClientFrame (std::uint8_t byte0, const Bytes& payload, bool masked, int lengthForm = 0);

Bytes textBytes (const char* text);
Bytes concat (std::initializer_list<Bytes> parts);
// Bytes [from, to) of bytes.
Bytes slice (const Bytes& bytes, std::size_t from, std::size_t to);
// n bytes that differ from their neighbours, so a shifted or lost byte shows.
Bytes pattern (std::size_t n);

// A client's "status" text naming the song, sharing on; and a frame of it.
Bytes statusJson (const char* song);
Bytes statusFrame (const char* song, bool masked = true, std::uint8_t byte0 = 0x81);
// A "status" text for the song "Zero", then a zero byte and more bytes after it.
Bytes statusWithZeroByte();
