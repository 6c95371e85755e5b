# Installing, uninstalling and packaging the program and its manual page.
#
#   make install [PREFIX=/usr/local] [DESTDIR=/staging/folder]
#   make uninstall [PREFIX=...] [DESTDIR=...]   (the same values as install)
#   make package                                (every package, in build-pkg/)
#
# Every install records the files it wrote in build-pkg/installed/, one
# record for each install location, and uninstall removes exactly the files
# of the record for its location, then the record. Directories are left:
# they may hold other programs' files.
#
# make package builds, each with the project version:
#   marrowquint_VERSION_amd64.deb           from build-pkg/ itself
#   marrowquint_VERSION_arm64.deb           cross-built in build-pkg/arm64/
#   marrowquint-VERSION-windows-x64.zip     cross-built in build-pkg/windows-x64/
#   marrowquint-VERSION-windows-x86.zip     cross-built in build-pkg/windows-x86/

PKG_BUILD ?= build-pkg
PREFIX    ?= /usr/local
DESTDIR   ?=

# The install location as an absolute path, and its record, kept at the
# same path under build-pkg/installed/.
install_destdir = $(if $(DESTDIR),$(abspath $(DESTDIR)))
install_root    = $(abspath $(install_destdir)/$(PREFIX))
install_record  = $(PKG_BUILD)/installed$(install_root)/install_manifest.txt

# The cross-built packages: one build folder each under build-pkg/.
PKG_CROSS := arm64 windows-x64 windows-x86

.PHONY: pkg-build install uninstall package install-test $(PKG_CROSS:%=pkg-build-%)

$(PKG_BUILD)/Makefile: | deps deps-package
	cmake -S . -B $(PKG_BUILD) -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_TESTS=OFF

pkg-build: $(PKG_BUILD)/Makefile
	cmake --build $(PKG_BUILD) -j $(JOBS)

# pkg_configure TOOLCHAIN: configures the cross build folder $(@D).
pkg_configure = cmake -S . -B $(@D) -DCMAKE_TOOLCHAIN_FILE=$(1) \
  -DCMAKE_BUILD_TYPE=Release -DMARROWQUINT_TESTS=OFF -DMARROWQUINT_PACKAGE=ON

$(PKG_BUILD)/arm64/Makefile: | deps deps-package deps-arm64
	$(call pkg_configure,cmake/aarch64-linux-gnu.cmake)

$(PKG_BUILD)/windows-x64/Makefile: | deps deps-package deps-windows
	$(call pkg_configure,cmake/mingw-w64-x86_64.cmake)

$(PKG_BUILD)/windows-x86/Makefile: | deps deps-package deps-windows32
	$(call pkg_configure,cmake/mingw-w64-i686.cmake)

# pkg-build-arm64, pkg-build-windows-x64, pkg-build-windows-x86.
$(PKG_CROSS:%=pkg-build-%): pkg-build-%: $(PKG_BUILD)/%/Makefile
	cmake --build $(PKG_BUILD)/$* -j $(JOBS)

# cmake's own manifest leaves DESTDIR out of its paths, and its last line
# unterminated; the record has DESTDIR in and every line terminated.
install: pkg-build
	DESTDIR='$(install_destdir)' cmake --install $(PKG_BUILD) --prefix '$(PREFIX)'
	@mkdir -p '$(dir $(install_record))'
	@awk '{ print "$(install_destdir)" $$0 }' $(PKG_BUILD)/install_manifest.txt > '$(install_record)'
	@echo "installed under $(install_root); 'make uninstall' with the same PREFIX and DESTDIR removes it"

uninstall:
	@test -f '$(install_record)' || { echo "nothing recorded as installed under $(install_root)" >&2; exit 1; }
	@while IFS= read -r file; do echo "removing $$file"; rm -f "$$file"; done < '$(install_record)'
	@rm -f '$(install_record)'
	@find $(PKG_BUILD)/installed -depth -type d -empty -delete

# Packs each build in turn once all are built; each cross build's package is
# moved up into build-pkg/, and packages of an earlier version go first.
package: pkg-build $(PKG_CROSS:%=pkg-build-%)
	rm -f $(PKG_BUILD)/marrowquint_*.deb $(PKG_BUILD)/marrowquint-*.zip
	cd $(PKG_BUILD) && cpack -G DEB
	@set -e; for folder in $(PKG_CROSS:%=$(PKG_BUILD)/%); do \
	  rm -f $$folder/marrowquint_*.deb $$folder/marrowquint-*.zip; \
	  echo "cd $$folder && cpack"; (cd $$folder && cpack); \
	  for built in $$folder/marrowquint_*.deb $$folder/marrowquint-*.zip; do \
	    if [ -e "$$built" ]; then mv "$$built" $(PKG_BUILD)/; fi; \
	  done; \
	done
	@ls -1 $(PKG_BUILD)/marrowquint_*.deb $(PKG_BUILD)/marrowquint-*.zip

# The install test needs qemu and wine besides what building needs.
install-test: pkg-build | deps-arm64 deps-windows deps-windows32
	MAKE='$(MAKE)' JOBS='$(JOBS)' tests/install/install_test.sh $(PKG_BUILD)
