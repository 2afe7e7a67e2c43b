/*
 * Splits an Ogg file held in memory into pages and packets with libogg, and turns Opus packets
 * into samples with libopus. The usual path is read_ogg_pages, then ogg_packets to flatten the
 * pages, then decode_opus on the audio packets; the header packets at the front are not audio and
 * have to be left out by the caller.
 */
#include "support/ogg_opus_reader.h"

#include <ogg/ogg.h>
#include <opus.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace test_support {

std::vector<OggPage> read_ogg_pages(std::span<const uint8_t> file) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  // An empty file skips the copy, yields no pages and is not an error: the result is an empty
  // list.
  if (!file.empty()) std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));

  std::vector<OggPage> pages;
  ogg_stream_state stream;
  bool stream_started = false;
  ogg_page page;
  int status = 0;
  while ((status = ogg_sync_pageout(&sync, &page)) != 0) {
    if (status < 0) break;  // bytes skipped: lost sync or a bad CRC
    if (!stream_started) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      stream_started = true;
    }
    OggPage read;
    read.begins_stream = ogg_page_bos(&page) != 0;
    read.ends_stream = ogg_page_eos(&page) != 0;
    read.granule = ogg_page_granulepos(&page);
    read.serial = static_cast<uint32_t>(ogg_page_serialno(&page));
    // The stream took its serial from the first page, so a page with another serial is refused
    // here and the file fails.
    if (ogg_stream_pagein(&stream, &page) != 0) {
      status = -1;
      break;
    }
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      read.packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
    pages.push_back(std::move(read));
  }
  // A status of 0 only means libogg wants more bytes; a cut-off last page leaves some unreturned,
  // which the second test catches.
  bool clean = status == 0 && sync.returned == sync.fill;
  if (stream_started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  if (!clean) throw std::runtime_error("not a clean Ogg stream");
  return pages;
}

std::vector<std::vector<uint8_t>> ogg_packets(const std::vector<OggPage>& pages) {
  std::vector<std::vector<uint8_t>> packets;
  for (const auto& page : pages) packets.insert(packets.end(), page.packets.begin(), page.packets.end());
  return packets;
}

std::vector<int16_t> decode_opus(std::span<const std::vector<uint8_t>> packets) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
  if (error != OPUS_OK) throw std::runtime_error("opus_decoder_create failed");
  std::vector<int16_t> pcm;
  std::vector<opus_int16> frame(5760);  // 120 ms at 48 kHz: the longest frame
  for (const auto& packet : packets) {
    int samples = opus_decode(decoder, packet.data(), static_cast<opus_int32>(packet.size()),
                              frame.data(), static_cast<int>(frame.size()), 0);
    if (samples < 0) {
      opus_decoder_destroy(decoder);
      throw std::runtime_error(std::string("opus_decode: ") + opus_strerror(samples));
    }
    // Only the first `samples` entries belong to this packet: 20 ms at 16 kHz fills 320 of the
    // 5760.
    pcm.insert(pcm.end(), frame.begin(), frame.begin() + samples);
  }
  opus_decoder_destroy(decoder);
  return pcm;
}

}  // namespace test_support
