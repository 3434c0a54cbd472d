/*
 * Opens source and destination once, peeks at the source's first bytes, then hands the same
 * buffered source to the age or the sealed reader.
 */
#include "formats/passphrase_file.h"

#include "age/age_format.h"
#include "common/formats.h"
#include "sealed/file_parts.h"

namespace vexan {

Error open_passphrase_file(const char *src, const char *dst_path, const age::OpenWith &with,
                           const Progress *progress) {
  sealed::Fd in;
  // Any early return below destroys this uncommitted, which removes its temporary file if one was
  // made.
  Destination dst;
  uint64_t total = 0;
  Error e = sealed::open_ends(src, dst_path, &in, &dst, &total);
  if (!e.ok()) return e;
  sealed::FdSource raw(in.fd, false);
  if (!raw.ready()) return fail(Code::kNoMemory);
  const unsigned char *head = nullptr;
  size_t have = 0;
  e = raw.peek(kDetectLen, &head, &have);
  if (!e.ok()) return e;
  const Format format = detect_format(head, have);
  // Everything else, Format::none included, goes to the sealed reader, whose error is then the one
  // reported.
  if (format == Format::age_binary || format == Format::age_armor)
    return age::open_opened(dst, total, raw, with, progress);
  sealed::Passphrase p;
  p.bytes = with.passphrase;
  p.len = with.passphrase_len;
  return sealed::open_opened(in.fd, dst, total, raw, sealed::Keying{nullptr, &p}, progress);
}

}  // namespace vexan
