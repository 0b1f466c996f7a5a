// kelvo2-artgen: draws every faceplate image and writes them as one blob with the C++ source that embeds it.
// Run by the build; the same layout and font always give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/skins.h"
#include "art_plan.h"
#include "canvas.h"
#include "page_art.h"
#include "png_out.h"
#include "sprite_art.h"

namespace fs = std::filesystem;
using namespace kelvo;
using namespace kelvo::artgen;

namespace {

constexpr const char* USAGE =
    "usage: kelvo2-artgen --font FONT.ttf --out DIR [--png-dir DIR]\n"
    "Draws the faceplate backgrounds and sprite layers at scales 1.0, 1.5 and 2.0 and writes\n"
    "DIR/faceplate_art.bin (the PNGs) and DIR/faceplate_art.cpp (the image slots over them).\n"
    "--png-dir also writes each image as its own PNG file, for looking at.\n";

std::uint64_t fnv1a64(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

struct Blob {
    std::vector<std::uint8_t> bytes;
    std::map<std::pair<std::uint64_t, std::size_t>, std::size_t> offsets;  // equal images are stored once
    std::size_t images = 0;

    std::pair<std::size_t, std::size_t> add(const std::vector<std::uint8_t>& png) {
        ++images;
        auto [it, fresh] = offsets.emplace(std::pair{fnv1a64(png), png.size()}, bytes.size());
        if (fresh) {
            bytes.insert(bytes.end(), png.begin(), png.end());
        } else if (std::memcmp(bytes.data() + it->second, png.data(), png.size()) != 0) {
            throw std::runtime_error("two different images share a hash");
        }
        return {it->second, png.size()};
    }
};

// Leaves an unchanged file alone so that the build does not recompile what did not change.
void write_if_changed(const fs::path& path, const std::string& content) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == content) return;
        }
    }
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

std::string scale_text(double s) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return buf;
}

std::string variant(double scale, std::pair<std::size_t, std::size_t> at) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "{%.1ff, {kelvo_faceplate_png + %zu, %zu}}", scale, at.first, at.second);
    return buf;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int run(int argc, char** argv) {
    std::string font, out_dir, png_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--font") font = value();
        else if (a == "--out") out_dir = value();
        else if (a == "--png-dir") png_dir = value();
        else if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        } else {
            throw std::runtime_error("unknown argument " + a);
        }
    }
    if (font.empty() || out_dir.empty()) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    fs::create_directories(out_dir);
    if (!png_dir.empty()) fs::create_directories(png_dir);
    const fs::path bin_path = fs::absolute(fs::path(out_dir) / "faceplate_art.bin");
    if (bin_path.string().find_first_of("\"\\\n") != std::string::npos) {
        throw std::runtime_error("the output directory's path must not contain quotes or backslashes");
    }

    const Typeface type(font);
    Blob blob;
    std::ostringstream slots;
    auto encode = [&](const Canvas& c, const std::string& name) {
        std::vector<std::uint8_t> png = encode_png(c.rgba(), c.width(), c.height());
        if (!png_dir.empty()) {
            std::ofstream f(fs::path(png_dir) / (name + ".png"), std::ios::binary);
            f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        }
        return blob.add(png);
    };

    const char* page_symbols[] = {"BASE", "LAYER1_PAGE", "LAYER2_PAGE", "FX_PAGE"};
    for (std::size_t p = 0; p < ART_PAGES.size(); ++p) {
        const PagePlan plan = plan_page(ART_PAGES[p], type);
        slots << "const ImageVariant " << page_symbols[p] << "[SCALES] = {";
        for (std::size_t s = 0; s < SKIN_SCALES.size(); ++s) {
            const double scale = SKIN_SCALES[s];
            const auto canvas = draw_page(plan, type, scale);
            const auto at = encode(*canvas, std::string(art_page_name(ART_PAGES[p])) + "@" + scale_text(scale));
            slots << (s ? ", " : "") << variant(scale, at);
        }
        slots << "};\n";
    }
    for (const Sheet& sheet : SHEETS) {
        const std::size_t layers = sheet.skin->layers.size();
        slots << "const ImageVariant " << sheet.symbol << "[" << layers << "][SCALES] = {\n";
        for (std::size_t l = 0; l < layers; ++l) {
            slots << "    {";
            for (std::size_t s = 0; s < SKIN_SCALES.size(); ++s) {
                const double scale = SKIN_SCALES[s];
                const auto canvas = draw_layer(sheet, l, scale);
                const auto at = encode(*canvas, lower(sheet.symbol) + "." + std::to_string(l) + "@" + scale_text(scale));
                slots << (s ? ", " : "") << variant(scale, at);
            }
            slots << "},\n";
        }
        slots << "};\n";
    }

    char hash[32];
    std::snprintf(hash, sizeof hash, "0x%016llx", static_cast<unsigned long long>(fnv1a64(blob.bytes)));
    std::ostringstream src;
    src << "// Generated by kelvo2-artgen: the faceplate images, drawn from the layout. Do not edit.\n"
        << "#include \"app/faceplate_art.h\"\n\n"
        << "#include <cstdint>\n\n"
        << "extern \"C\" const std::uint8_t kelvo_faceplate_png[" << blob.bytes.size() << "];\n\n"
        << "// The PNGs, appended by the assembler; the hash changes the source whenever the blob does.\n"
        << "asm(\"# faceplate art fnv1a64 " << hash << "\\n\"\n"
        << "    \".pushsection .rodata.kelvo_faceplate_png, \\\"a\\\", @progbits\\n\"\n"
        << "    \".balign 16\\n\"\n"
        << "    \".globl kelvo_faceplate_png\\n\"\n"
        << "    \".hidden kelvo_faceplate_png\\n\"\n"
        << "    \".type kelvo_faceplate_png, @object\\n\"\n"
        << "    \"kelvo_faceplate_png:\\n\"\n"
        << "    \".incbin \\\"" << bin_path.string() << "\\\"\\n\"\n"
        << "    \".size kelvo_faceplate_png, " << blob.bytes.size() << "\\n\"\n"
        << "    \".popsection\\n\");\n\n"
        << "namespace kelvo::art {\n\n"
        << slots.str() << "\n}  // namespace kelvo::art\n";

    write_if_changed(bin_path, std::string(blob.bytes.begin(), blob.bytes.end()));
    write_if_changed(fs::path(out_dir) / "faceplate_art.cpp", src.str());
    std::printf("kelvo2-artgen: %zu images (%zu stored), %zu bytes\n", blob.images, blob.offsets.size(),
                blob.bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int rc = run(argc, argv);
        cairo_debug_reset_static_data();
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvo2-artgen: %s\n", e.what());
        return 1;
    }
}
