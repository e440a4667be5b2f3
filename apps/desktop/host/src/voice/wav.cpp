/*
 * Patches the length fields of a WAV held in memory, and decodes or encodes WAVs through
 * libsndfile without touching disk. Both codec functions hand libsndfile a table of callbacks plus
 * a pointer to a MemoryFile, whose buffer and position play the part of an open file. That object
 * therefore has to outlive the SNDFILE handle, which is closed on each path after a successful
 * open. The size repair works on the raw bytes alone and does not use libsndfile.
 */
#include "voice/wav.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace k27::voice {

namespace {

// Does no bounds check: the caller guarantees that at + 4 is within the buffer. The lowest byte
// goes first, so 0x01020304 is stored as 04 03 02 01.
void put_u32_le(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value) {
  const auto v = static_cast<std::uint32_t>(value);  // sizes are written modulo 2^32
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32_le(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Widening to 32 unsigned bits before the shift matters: a plain byte would promote to signed
  // int, and shifting it by 24 could reach the sign bit.
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{bytes[at + i]} << (8 * i);
  return v;
}

// The array type admits only four-character literals with their terminator, and only the four
// characters are compared.
bool tag_at(const std::vector<std::uint8_t>& bytes, std::size_t at, const char (&tag)[5]) {
  return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

// libsndfile reads and writes through these callbacks so nothing touches the file system.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  sf_count_t pos = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

// SEEK_SET leaves the base at zero. A target before the start is refused with the position
// unchanged, while one past the end is allowed: reads there give 0 and a write fills the gap with
// zeros.
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  if (whence == SEEK_END) base = static_cast<sf_count_t>(f->bytes.size());
  const sf_count_t to = base + offset;
  if (to < 0) return -1;
  f->pos = to;
  return f->pos;
}

sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const auto size = static_cast<sf_count_t>(f->bytes.size());
  if (f->pos >= size || count <= 0) return 0;
  const sf_count_t n = std::min(count, size - f->pos);
  std::memcpy(ptr, f->bytes.data() + f->pos, static_cast<std::size_t>(n));
  f->pos += n;
  return n;
}

sf_count_t mem_write(const void* ptr, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  if (count <= 0) return 0;
  const auto end = static_cast<std::size_t>(f->pos + count);
  // Grows only when the write passes the end, so going back to rewrite a header replaces bytes in
  // place and keeps the samples after it.
  if (end > f->bytes.size()) f->bytes.resize(end);
  std::memcpy(f->bytes.data() + f->pos, ptr, static_cast<std::size_t>(count));
  f->pos += count;
  return count;
}

sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

SF_VIRTUAL_IO memory_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = mem_length;
  io.seek = mem_seek;
  io.read = mem_read;
  io.write = mem_write;
  io.tell = mem_tell;
  return io;
}

}  // namespace

void repair_wav_sizes(std::vector<std::uint8_t>& wav) {
  const std::size_t n = wav.size();
  if (n < 44 || !tag_at(wav, 0, "RIFF") || !tag_at(wav, 8, "WAVE")) return;
  // The RIFF size leaves out its own 8-byte header: a buffer of 1044 bytes gets 1036 here and,
  // with the data header at offset 36, a data size of 1000.
  put_u32_le(wav, 4, n - 8);
  std::size_t p = 12;
  while (p + 8 <= n) {
    if (tag_at(wav, p, "data")) {
      put_u32_le(wav, p + 4, n - (p + 8));
      return;
    }
    const std::uint32_t size = get_u32_le(wav, p + 4);
    // A chunk of size zero ends the walk, leaving the data size as it was although the RIFF size
    // is already rewritten.
    if (size == 0) return;
    // Chunks are padded to an even length that their size field does not count: a 16-byte chunk at
    // 12 leads to 36, and a size of 5 advances by 14.
    p += 8 + std::size_t{size} + (size & 1u);
  }
}

std::expected<DecodedAudio, std::string> decode_wav(std::span<const std::uint8_t> wav) {
  MemoryFile file{{wav.begin(), wav.end()}, 0};
  SF_VIRTUAL_IO io = memory_io();
  SF_INFO info{};
  SNDFILE* snd = sf_open_virtual(&io, SFM_READ, &info, &file);
  // The description must be taken on this thread, right after the failure.
  if (!snd) return std::unexpected(std::string(sf_strerror(nullptr)));
  // libsndfile recognises many containers from their content, so a successful open does not yet
  // mean WAV.
  if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAVEX &&
      (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RF64) {
    sf_close(snd);
    return std::unexpected(std::string("not a WAV file"));
  }
  if (info.channels <= 0 || info.samplerate <= 0) {
    sf_close(snd);
    return std::unexpected(std::string("WAV without channels or sample rate"));
  }
  DecodedAudio audio;
  audio.rate = static_cast<unsigned>(info.samplerate);
  audio.channels = static_cast<unsigned>(info.channels);
  // Streamed files may announce more frames than they hold: read until the data runs out.
  std::vector<float> chunk(4096 * audio.channels);
  while (true) {
    // Counts here are frames, not floats: 4096 stereo frames fill 8192 floats, hence the
    // multiplication by channels below.
    const sf_count_t got = sf_readf_float(snd, chunk.data(), 4096);
    if (got <= 0) break;
    audio.samples.insert(audio.samples.end(), chunk.begin(), chunk.begin() + got * audio.channels);
  }
  sf_close(snd);
  return audio;
}

std::vector<std::uint8_t> encode_wav_16k_mono(std::span<const std::int16_t> samples) {
  MemoryFile file;
  SF_VIRTUAL_IO io = memory_io();
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* snd = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  if (!snd) return {};
  // Failures of single writes and of finishing the header are of no use to the caller: the WAV
  // is what could be written.
  sf_command(snd, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  sf_writef_short(snd, samples.data(), static_cast<sf_count_t>(samples.size()));
  // Closing writes the final header through the callbacks, so the bytes may be moved out only
  // afterwards.
  sf_close(snd);
  return std::move(file.bytes);
}

}  // namespace k27::voice
