/*
 * Encodes component samples to JPEG 2000 in memory. encode builds an OpenJPEG image, then runs the
 * library's setup, start, encode and end steps on an output stream whose write, skip and seek
 * callbacks share one Sink. The callbacks keep that buffer at least as long as its position, so
 * the library can go back and rewrite earlier bytes.
 */
#include "modem/j2k_writer.hpp"

#include <algorithm>
#include <cstring>

namespace test_j2k {

namespace {

struct Sink {
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
};

// Writing before the end overwrites in place and the buffer grows only by the excess: 4 bytes at
// position 8 of a 10-byte buffer make it 12 long.
OPJ_SIZE_T sink_write(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (s->bytes.size() < s->pos + size) s->bytes.resize(s->pos + size);
  std::memcpy(s->bytes.data() + s->pos, buffer, size);
  s->pos += size;
  return size;
}

OPJ_OFF_T sink_skip(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<Sink*>(user);
  s->pos = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(s->pos) + count);
  if (s->bytes.size() < s->pos) s->bytes.resize(s->pos);
  return count;
}

OPJ_BOOL sink_seek(OPJ_OFF_T to, void* user) {
  auto* s = static_cast<Sink*>(user);
  s->pos = static_cast<std::size_t>(to);
  if (s->bytes.size() < s->pos) s->bytes.resize(s->pos);
  return OPJ_TRUE;
}

void quiet(const char*, void*) {}

}  // namespace

std::vector<std::uint8_t> encode(std::uint32_t width, std::uint32_t height, const std::vector<Component>& comps,
                                 OPJ_COLOR_SPACE space, bool jp2, int precinct) {
  std::vector<opj_image_cmptparm_t> params(comps.size());
  for (auto& p : params) {
    std::memset(&p, 0, sizeof p);
    p.dx = p.dy = 1;
    p.w = width;
    p.h = height;
    p.prec = 8;
  }
  opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(comps.size()), params.data(), space);
  if (!image) return {};
  image->x1 = width;
  image->y1 = height;
  for (std::size_t c = 0; c < comps.size(); ++c) {
    image->comps[c].alpha = comps[c].alpha ? 1 : 0;
    std::copy(comps[c].samples.begin(), comps[c].samples.end(), image->comps[c].data);
  }
  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  cp.tcp_numlayers = 1;
  cp.tcp_rates[0] = 0;  // lossless
  cp.cp_disto_alloc = 1;
  // The multi-component transform mixes the first three components, so it stays off for fewer.
  cp.tcp_mct = comps.size() >= 3 ? 1 : 0;
  cp.numresolution = 3;
  if (precinct > 0) {
    cp.csty |= 0x01;
    cp.res_spec = cp.numresolution;
    for (int r = 0; r < cp.numresolution; ++r) cp.prcw_init[r] = cp.prch_init[r] = precinct;
  }
  opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  opj_set_info_handler(codec, quiet, nullptr);
  opj_set_warning_handler(codec, quiet, nullptr);
  opj_set_error_handler(codec, quiet, nullptr);
  Sink sink;
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  // No free function is given because sink lives on this stack frame.
  opj_stream_set_user_data(stream, &sink, nullptr);
  opj_stream_set_write_function(stream, sink_write);
  opj_stream_set_skip_function(stream, sink_skip);
  opj_stream_set_seek_function(stream, sink_seek);
  // Each step needs the one before it, so the first failure stops the chain; the three objects
  // below are released either way.
  const bool ok = opj_setup_encoder(codec, &cp, image) && opj_start_compress(codec, image, stream) &&
                  opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok ? sink.bytes : std::vector<std::uint8_t>{};
}

}  // namespace test_j2k
