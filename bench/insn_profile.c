/* A qemu-user TCG plugin that counts the instructions run from each
 * translated block's start address, for finding where a call spends them
 * (bench/insn_profile.py maps the addresses to symbols). Built beside the
 * instruction counter by scripts/insn-plugin.
 *   qemu-mips -plugin libinsn_profile.so,out=FILE PROGRAM ...
 * writes "ADDRESS INSTRUCTIONS" lines (hexadecimal, decimal) to FILE when
 * the program ends. */
#include <glib.h>
#include <inttypes.h>
#include <qemu-plugin.h>
#include <stdio.h>
#include <string.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

/* One block: its start and length; the inline counter adds up its runs. */
struct block {
  uint64_t start, insns, runs;
};

static GHashTable *blocks; /* start << 16 | length -> struct block */
static GMutex lock;
static char *out_path;

static void translated(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  const uint64_t start = qemu_plugin_tb_vaddr(tb), insns = qemu_plugin_tb_n_insns(tb);
  const uint64_t key = start << 16 | (insns & 0xffff);
  g_mutex_lock(&lock);
  struct block *b = g_hash_table_lookup(blocks, &key);
  if (!b) {
    b = g_new0(struct block, 1);
    b->start = start, b->insns = insns;
    uint64_t *k = g_new(uint64_t, 1);
    *k = key;
    g_hash_table_insert(blocks, k, b);
  }
  g_mutex_unlock(&lock);
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &b->runs, 1);
}

static void finished(qemu_plugin_id_t id, void *unused) {
  FILE *out = fopen(out_path, "w");
  if (!out) return;
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, blocks);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    const struct block *b = value;
    if (b->runs) fprintf(out, "%" PRIx64 " %" PRIu64 "\n", b->start, b->runs * b->insns);
  }
  fclose(out);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                           char **argv) {
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "out=", 4) == 0) out_path = g_strdup(argv[i] + 4);
  }
  if (!out_path) {
    fprintf(stderr, "insn_profile: name the output file with out=FILE\n");
    return -1;
  }
  blocks = g_hash_table_new(g_int64_hash, g_int64_equal);
  qemu_plugin_register_vcpu_tb_trans_cb(id, translated);
  qemu_plugin_register_atexit_cb(id, finished, NULL);
  return 0;
}
