#pragma once

#include "bridge/BridgeServer.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Waiting, timing and the exact texts the session tests expect on the wire.

using SteadyClock = std::chrono::steady_clock;

double msSince (SteadyClock::time_point start);
// Polls every millisecond; false when the time-out passed first.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs);
void pauseMs (int ms);

extern const std::string stoppedTransport;
extern const std::string playingTransport; // 120 bpm at quarter note 17.5, bar from 16, 4/4
extern const std::string takenMessage;
extern const std::string refusal;

std::string expectedHello (const BridgeServer& bridge, bool busy);
std::string statusMessage (bool sharingOn, const std::string& song);
// The floats of a binary frame, as they lie in its payload.
std::vector<float> samplesOf (const std::string& payload);
