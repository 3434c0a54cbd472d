#include "io/stream.h"

#include "cipher/aes.h"
#include "io/pipeline.h"

#include <cstring>

namespace vexan {

namespace {

// What the stages of one stream share. The prefix takes the first |lead|
// bytes of the first slot when the stages take turns over one buffer, so
// that a small file is written in one write; when it is written on its
// own, the first chunk is |short_first| bytes shorter, so that every
// later write starts on a page of the file.
struct Chunks {
  Source *src;
  Destination *dst;
  const unsigned char *prefix;
  size_t lead_read, lead_step, short_first;
};

// The reader: a chunk shorter than the slot (less the prefix) is the last,
// and so is one that ends a source of known length, without a turn of the
// stages for the empty chunk that would follow (the source's finish still
// looks past its end).
Error read_chunk(void *context, Slot &slot) {
  Chunks &c = *static_cast<Chunks *>(context);
  if (c.lead_read) std::memcpy(slot.data(), c.prefix, c.lead_read);
  const size_t room = slot.size() - c.lead_read - c.short_first;
  c.short_first = 0;
  size_t n = 0;
  const Error e = c.src->read(slot.data() + c.lead_read, room, &n);
  const bool at_end = c.src->length_known() && c.src->delivered() == c.src->length();
  slot.set(c.lead_read + n, n < room || at_end);
  c.lead_read = 0;
  return e;
}

Error write_chunk(void *context, Slot &slot) {
  return static_cast<Chunks *>(context)->dst->write(slot.data(), slot.len());
}

}  // namespace

Error stream_chunks(Source &src, Destination &dst, ChunkStep step, ChunkCipher &cipher,
                    const Progress *progress, const unsigned char *prefix, size_t prefix_len) {
  // A known length sizes the work: a small file gets one small buffer.
  size_t first = kChunk;
  size_t left = 0;
  if (src.length_known()) {
    left = src.length() - src.delivered();
    if (left < kChunk) first = round_to_block(left ? left : 1);
  }
  const bool overlap = overlap_pays(src.length_known(), left, kChunk);
  // A small file's prefix shares its one buffer, and its one write.
  const size_t lead = overlap ? 0 : prefix_len;
  const size_t short_first = !lead && prefix_len % kAesBlock == 0 && prefix_len < first ? prefix_len : 0;
  Chunks chunks{&src, &dst, prefix, lead, lead, short_first};
  const Stage stages[] = {{read_chunk, &chunks}, {nullptr, nullptr}, {write_chunk, &chunks}};
  const uint64_t total = src.length_known() ? src.length() : 0;
  // The source's own count belongs to the reader once it runs: this stage
  // adds up the chunks it has been given, from where the source stood.
  uint64_t done = src.delivered();
  Pipeline pipeline(stages, 3);
  Error e = pipeline.start(lead + first, overlap);
  if (!e.ok()) return e;
  if (prefix_len && !lead) {
    e = dst.write(prefix, prefix_len);
    if (!e.ok()) {
      pipeline.fail(e);
      return pipeline.finish();
    }
  }
  for (;;) {
    Slot slot = pipeline.acquire();
    if (!slot) break;
    const size_t skip = chunks.lead_step;
    chunks.lead_step = 0;
    // What this stage needs of the slot, copied before it is handed on.
    const size_t n = slot.len() - skip;
    const bool last = slot.last();
    size_t emit = 0;
    e = step(cipher, slot.data() + skip, n, &emit);
    if (!e.ok()) {
      pipeline.fail(e);
      break;
    }
    slot.set(skip + emit, last);
    if (!pipeline.pass(static_cast<Slot &&>(slot)).ok()) break;
    done += n;
    // An empty last chunk adds nothing to tell, unless it is the only one.
    if (n > 0 || done == 0) report_progress(progress, done, total);
    if (last) break;
  }
  return pipeline.finish();
}

}  // namespace vexan
