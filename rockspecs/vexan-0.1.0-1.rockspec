rockspec_format = "3.0"
package = "vexan"
version = "0.1.0-1"
source = {
  -- Built from a checkout with `luarocks make rockspecs/vexan-0.1.0-1.rockspec`.
  url = "git+file://.",
}
description = {
  summary = "Sealed (authenticated) strings and files, legacy AES-128-CBC containers, RSA-1024, over OpenSSL",
  detailed = [[
    A small C++17 module over libcrypto for embedded Linux devices and desktops:
    AES-128-CBC over strings (hex text in and out) and over whole files (a
    container with a 128-byte header, streamed in bounded memory), and RSA-1024
    key generation with PKCS #1 v1.5 encryption under keys passed as hex text.
    Includes the command-line tool `vexan`.
  ]],
  license = "MIT",
}
dependencies = {
  "lua >= 5.1",
}
external_dependencies = {
  OPENSSL = {
    header = "openssl/evp.h",
    library = "crypto",
  },
}
-- LuaRocks installs into the rock's own directory and from there moves the
-- module to the tree's lib/lua/<version>/ and the tool to its bin/. The
-- header and the pkg-config file go straight to the tree's include/ and
-- lib/pkgconfig/ (ROCKS_TREE is <tree>/lib/luarocks/rocks-<version>), where
-- compilers and pkg-config look under a prefix: for /usr/local with no
-- settings, for a per-user tree with PKG_CONFIG_PATH=<tree>/lib/pkgconfig.
-- The manual page goes to the tree's share/man/man1, where man finds it for
-- a tree whose bin/ is on the PATH, and the bash completion to its
-- share/bash-completion/completions.
build = {
  type = "cmake",
  variables = {
    CMAKE_BUILD_TYPE = "Release",
    CMAKE_INSTALL_PREFIX = "$(ROCKS_TREE)/../../..",
    VEXAN_LUA_INCLUDE_DIR = "$(LUA_INCDIR)",
    VEXAN_STAGE_CMOD_DIR = "$(LIBDIR)",
    VEXAN_INSTALL_BIN_DIR = "$(BINDIR)",
    VEXAN_INSTALL_MAN_DIR = "share/man",
    VEXAN_INSTALL_COMPLETION_DIR = "share/bash-completion/completions",
    VEXAN_TESTS = "OFF",
    OPENSSL_ROOT_DIR = "$(OPENSSL_DIR)",
  },
}
