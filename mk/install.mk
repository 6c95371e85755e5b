# Installing, uninstalling and packaging the program and its manual page.
#
#   make install [PREFIX=/usr/local] [DESTDIR=/staging/folder]
#   make uninstall [PREFIX=...] [DESTDIR=...]   (the same values as install)
#   make package          every package, the source archive and SHA256SUMS
#   make dist             the source archive alone
#
# Every install records the files it wrote in build-pkg/installed/, one
# record for each install location, and uninstall removes exactly the files
# of the record for its location, then the record. Directories are left:
# they may hold other programs' files.
#
# make package packs each target's own build (tools/package.sh), with the
# project version, into build-pkg/:
#   marrowquint_VERSION_amd64.deb           from build/
#   marrowquint_VERSION_ARCH.deb            from build-ARCH/, for each Debian
#                                           architecture of mk/linux-cross.mk
#   marrowquint-VERSION-windows-x64.zip     from build-windows/
#   marrowquint-VERSION-windows-x86.zip     from build-windows32/
#   marrowquint-VERSION.tar.gz              the last commit (git archive)
#   SHA256SUMS                              of all the above
# Two runs on the same commit make the same files, byte for byte.

PKG_BUILD ?= build-pkg
PREFIX    ?= /usr/local
DESTDIR   ?=

# The install location as an absolute path, and its record, kept at the
# same path under build-pkg/installed/.
install_destdir = $(if $(DESTDIR),$(abspath $(DESTDIR)))
install_root    = $(abspath $(install_destdir)/$(PREFIX))
install_record  = $(PKG_BUILD)/installed$(install_root)/install_manifest.txt

.PHONY: host install uninstall package dist install-test

# The whole host build: the program, and the manual page and changelog
# compressed for installing.
host: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

# cmake's own manifest leaves DESTDIR out of its paths, and its last line
# unterminated; the record has DESTDIR in and every line terminated.
install: host
	DESTDIR='$(install_destdir)' cmake --install $(BUILD) --prefix '$(PREFIX)'
	@mkdir -p '$(dir $(install_record))'
	@awk '{ print "$(install_destdir)" $$0 }' $(BUILD)/install_manifest.txt > '$(install_record)'
	@echo "installed under $(install_root); 'make uninstall' with the same PREFIX and DESTDIR removes it"

uninstall:
	@test -f '$(install_record)' || { echo "nothing recorded as installed under $(install_root)" >&2; exit 1; }
	@while IFS= read -r file; do echo "removing $$file"; rm -f "$$file"; done < '$(install_record)'
	@rm -f '$(install_record)'
	@find $(PKG_BUILD)/installed -depth -type d -empty -delete

package: host linux-cross windows windows32 | deps-package
	tools/package.sh all $(PKG_BUILD) $(BUILD) $(LINUX_DEBARCHES:%=build-%) $(WINDOWS_BUILD) \
	  $(WINDOWS32_BUILD)

dist: | deps-package
	tools/package.sh source $(PKG_BUILD)

# The install test needs qemu and wine besides what packaging needs (32-bit
# wine where the kernel runs it).
install-test: | deps-package deps-linux-cross deps-windows deps-windows32 \
  $(if $(KERNEL_RUNS_I386),deps-windows32-wine)
	MAKE='$(MAKE)' JOBS='$(JOBS)' LINUX_ARCHITECTURES='$(LINUX_ARCHITECTURES)' \
	  tests/install/install_test.sh $(PKG_BUILD)
