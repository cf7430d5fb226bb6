// Writes the layered test document and the RGBA the rules give it, for the
// check that runs a program built against the installed library:
//     write_layered_fixture DOCUMENT.psp EXPECTED.rgba
#include <cstdio>

#include "tests/decode/layered_document.h"

namespace {

bool WriteAll(const char* path, const decode_test::Bytes& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DOCUMENT.psp EXPECTED.rgba\n", argv[0]);
        return 2;
    }
    const decode_test::Layered layered;
    if (!WriteAll(argv[1], layered.MainFraming(pspw::kCompressionLz77)) || !WriteAll(argv[2], layered.Expected())) {
        std::perror("write_layered_fixture");
        return 1;
    }
    return 0;
}
