// The floor of the encode benchmark: libopus alone, with the settings of
// opus_encode::encode, frame by frame, no Ogg framing. (Apart from main.cpp
// because libopus's opus_encode clashes with our namespace of that name.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Returns the total packet bytes, so the work cannot be optimised away.
size_t bare_opus_loop(std::span<const int16_t> samples, int32_t bitrate);
