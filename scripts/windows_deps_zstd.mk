# Builds libzstd.a (compression and decompression, multithreaded) from zstd's lib/ folder with a cross compiler.
# Used by scripts/windows_deps.sh:
#   make -f scripts/windows_deps_zstd.mk ZSTD_LIB=<zstd>/lib OUT=<folder> CC=... AR=... -j3
# The defines are the ones zstd's own lib build uses for a static library; the dictionary builder and the
# legacy formats are not part of the sources shipped, and not needed.

ZSTD_LIB ?= lib
OUT ?= out
CC ?= cc
AR ?= ar
CFLAGS ?= -O3
ZSTD_DEFINES := -DXXH_NAMESPACE=ZSTD_ -DZSTD_MULTITHREAD -DZSTD_LEGACY_SUPPORT=0

SOURCES := $(sort $(wildcard $(ZSTD_LIB)/common/*.c $(ZSTD_LIB)/compress/*.c $(ZSTD_LIB)/decompress/*.c \
                             $(ZSTD_LIB)/decompress/*.S))
OBJECTS := $(patsubst $(ZSTD_LIB)/%,$(OUT)/%.o,$(SOURCES))

$(OUT)/libzstd.a: $(OBJECTS)
	rm -f $@
	$(AR) rcs $@ $^

$(OUT)/%.o: $(ZSTD_LIB)/%
	@mkdir -p $(dir $@)
	$(CC) $(CFLAGS) $(ZSTD_DEFINES) -c $< -o $@

ifeq ($(SOURCES),)
$(error no zstd sources under $(ZSTD_LIB))
endif
