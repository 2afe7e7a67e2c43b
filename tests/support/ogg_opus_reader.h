// Reads an Ogg Opus file the way a player would, with libogg (page CRCs
// checked) and libopus, so tests judge our files by code we did not write.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace test_support {

struct OggPage {
  bool begins_stream = false;
  bool ends_stream = false;
  int64_t granule = -1;
  uint32_t serial = 0;
  std::vector<std::vector<uint8_t>> packets;  // the packets that end on this page
};

// Every page of the file in order. Throws std::runtime_error when the bytes
// are not a clean sequence of pages (bad CRC, stray bytes, a cut-off page).
std::vector<OggPage> read_ogg_pages(std::span<const uint8_t> file);

// The packets of all pages, in order.
std::vector<std::vector<uint8_t>> ogg_packets(const std::vector<OggPage>& pages);

// Decodes Opus packets to 16 kHz mono; throws on a packet libopus refuses.
std::vector<int16_t> decode_opus(std::span<const std::vector<uint8_t>> packets);

}  // namespace test_support
