// kelvo2-preset: the factory and user presets, preset checks and random patches from the command line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/random/engine_patch_meter.h"
#include "app/random/random_presets.h"
#include "app/random/randomiser.h"
#include "app/random/sound.h"
#include "patch/params.h"
#include "presets/dir_store.h"
#include "presets/factory_presets.h"
#include "presets/file_io.h"
#include "presets/library.h"
#include "presets/preset.h"
#include "presets/text.h"

namespace kelvo {
namespace {

const char* const USAGE =
    "usage: kelvo2-preset COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  list [--user]             the factory presets with their categories; --user lists the user store\n"
    "  random [--kind KIND] [--seed N] [--layer 1|2] --out FILE\n"
    "                            the Random button's preset for seed N (0-33554431; default 1) on that layer\n"
    "                            (default 1), starting from the default sound; --kind keeps drawing seeds from\n"
    "                            N on until one gives that kind (Bass, Pluck, Brass, Lead, Pad, Keys, Bell,\n"
    "                            Poly, FX, String, Arp)\n"
    "  check FILE...             parse presets and preset libraries and print each one's result; the exit\n"
    "                            status is 1 when any fails\n"
    "  export-factory DIR        write the factory presets as DIR/NAME.preset\n"
    "  --help                    this text\n";

// Prints the message on stderr with the tool's prefix and ends the process. Code 2 is kept for bad
// command lines; callers pass 1 for failures while doing the work, so scripts can tell the two
// apart.
[[noreturn]] void die(const std::string& message, int code = 2) {
    std::fprintf(stderr, "kelvo2-preset: %s\n", message.c_str());
    std::exit(code);
}

// Only a whole number from 0 to Seed::LIMIT - 1 is accepted. Anything else, including a number
// past that bound, ends the tool with status 2 and quotes a shortened copy of the text.
std::uint32_t seed_number(const std::string& text) {
    const auto n = parse_unsigned(text, Seed::LIMIT - 1);
    if (!n) die("--seed expects a number from 0 to " + std::to_string(Seed::LIMIT - 1) + ", not '" + excerpt(text) + "'");
    return static_cast<std::uint32_t>(*n);
}

// With no arguments the factory table is printed as category, tab, name. With "--user" the user
// store's folder tree is printed instead, and any other argument list is a usage error.
int list(const std::vector<std::string>& args) {
    if (args.empty()) {
        for (const FactoryPreset& f : FACTORY_PRESETS) std::printf("%s\t%s\n", std::string(f.category).c_str(), std::string(f.name).c_str());
        return 0;
    }
    if (args.size() != 1 || args[0] != "--user") die(cat("list takes only --user, not '", excerpt(args.back()), "'"));
    const SharedStore store = make_user_store();
    auto tree = store->tree();
    if (!tree) die(tree.error(), 1);
    int status = 0;
    for (const Folder& folder : tree.value()) {
        const std::string place = folder.name.value_or(std::string(ROOT_LABEL));
        // A folder's problem goes to stderr but the listing goes on, so the presets that could be
        // read are still printed; only the exit status marks the failure.
        if (folder.problem) {
            std::fprintf(stderr, "kelvo2-preset: %s\n", folder.problem->c_str());
            status = 1;
        }
        for (const std::string& name : folder.presets) std::printf("%s\t%s\n", place.c_str(), name.c_str());
    }
    return status;
}

// Options may come in any order and each needs a value, and a repeated option overrides the
// earlier one. Without --seed the seed is 1, and without --layer the first layer is used.
int random(const std::vector<std::string>& args) {
    std::optional<int> kind;
    std::uint32_t seed = 1;
    int layer = 0;
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (opt != "--kind" && opt != "--seed" && opt != "--layer" && opt != "--out") die(cat("random: unknown option '", excerpt(opt), "'"));
        if (i + 1 >= args.size()) die(opt + " needs a value");
        const std::string& value = args[++i];
        if (opt == "--seed") {
            seed = seed_number(value);
        } else if (opt == "--layer") {
            if (value != "1" && value != "2") die(cat("--layer expects 1 or 2, not '", excerpt(value), "'"));
            // The command line counts layers from 1 and the randomiser counts them from 0.
            layer = value == "2" ? 1 : 0;
        } else if (opt == "--out") {
            out = value;
        } else {
            // Kind names match SOUND_KIND_LABELS case-insensitively, and kind keeps the index of
            // the match. If no label matches, kind stays empty and the tool stops.
            for (int k = 0; k < SOUND_KIND_COUNT; ++k) {
                if (equal_ignoring_case(value, SOUND_KIND_LABELS[static_cast<std::size_t>(k)])) kind = k;
            }
            if (!kind) die(cat("--kind expects one of Bass, Pluck, Brass, Lead, Pad, Keys, Bell, Poly, FX, String, Arp, not '", excerpt(value), "'"));
        }
    }
    if (out.empty()) die("random needs --out FILE");
    RandomPresets presets(1);
    presets.set_randomiser(std::make_shared<SoundRandomiser>([layer] { return layer; }, std::make_shared<EnginePatchMeter>()));
    if (kind) {
        // Kinds are the first draw of a seed; about one seed in eleven has each.
        std::uint32_t tries = 0;
        // Seeds are tried upwards from the given one and wrap to 0 after Seed::LIMIT - 1, so
        // --seed 33554431 tries 33554431, then 0, then 1. After Seed::LIMIT failed tries every
        // seed has been seen, and the search gives up with status 1.
        while (presets.randomiser()->kind_of(Seed{seed}) != *kind) {
            seed = (seed + 1) % Seed::LIMIT;
            if (++tries >= Seed::LIMIT) die("no seed gives that kind", 1);
        }
    }
    const std::vector<float> defaults = default_values();
    // The patch starts from the default sound. made.values lines up index for index with PARAMS,
    // which is how the loop below gives each value its clap_id.
    const RandomPreset made = presets.make(Seed{seed}, defaults, PARAMS);
    Preset preset;
    preset.name = made.name;
    preset.category = made.category;
    preset.comment = made.comment;
    for (std::size_t i = 0; i < made.values.size(); ++i) preset.values.push_back({PARAMS[i].clap_id, made.values[i]});
    if (Status s = replace_file(out, preset.to_text(PARAMS)); !s) die(out + ": " + s.error(), 1);
    std::printf("%s (%s)\n", preset.name.c_str(), made.comment.c_str());
    return 0;
}

// Each file is judged on its own and never stops the loop. The exit status is 1 when any file
// fails.
int check(const std::vector<std::string>& files) {
    if (files.empty()) die("check needs at least one FILE");
    int status = 0;
    for (const std::string& file : files) {
        auto text = read_text_file(file);
        std::string verdict;
        if (!text) {
            verdict = text.error();
        } else if (is_library(text.value())) {
            auto library = parse_library(text.value());
            if (!library) {
                verdict = library.error();
            } else {
                // A library's failure count starts with the problems its parser reported. Each
                // entry that does not parse, or that this build refuses for its product or
                // version, adds one more.
                std::size_t bad = library.value().problems.size();
                for (const std::string& problem : library.value().problems) {
                    std::printf("%s: %s\n", file.c_str(), problem.c_str());
                }
                for (const LibraryEntry& entry : library.value().entries) {
                    auto preset = Preset::parse(entry.text);
                    // A parse error is wrapped in a failed Status, so both kinds of failure print
                    // the same way.
                    Status accepted = preset ? this_build().accepts(preset.value().product, preset.value().version) : Status(fail(preset.error()));
                    if (!accepted) {
                        std::printf("%s: %s: %s\n", file.c_str(), curly_quoted(entry.path.display()).c_str(), accepted.error().c_str());
                        ++bad;
                    }
                }
                if (bad > 0) {
                    status = 1;
                    // This skips the shared verdict line below, which is only for whole-file
                    // failures; a failing library has already printed its own lines.
                    continue;
                }
                std::printf("%s: ok (library, %zu presets)\n", file.c_str(), library.value().entries.size());
                continue;
            }
        } else {
            auto preset = Preset::parse(text.value());
            if (!preset) {
                verdict = preset.error();
            } else if (Status s = this_build().accepts(preset.value().product, preset.value().version); !s) {
                verdict = s.error();
            } else {
                std::printf("%s: ok (%s)\n", file.c_str(), curly_quoted(preset.value().name).c_str());
                continue;
            }
        }
        std::printf("%s: %s\n", file.c_str(), verdict.c_str());
        status = 1;
    }
    return status;
}

// Writes each factory preset's text unchanged into DIR, creating DIR and its parents if needed and
// replacing files of the same name. The first failed write ends the tool with status 1, so earlier
// files may already be written.
int export_factory(const std::vector<std::string>& args) {
    if (args.size() != 1) die("export-factory needs exactly one DIR");
    const std::filesystem::path dir = args[0];
    std::error_code ec;
    // create_directories reports no error when the directory already exists, so exporting twice
    // into the same DIR works.
    std::filesystem::create_directories(dir, ec);
    if (ec) die(dir.native() + ": " + ec.message(), 1);
    for (const FactoryPreset& f : FACTORY_PRESETS) {
        const std::filesystem::path file = dir / cat(f.name, ".", PRESET_EXTENSION);
        if (Status s = replace_file(file, f.text); !s) die(file.native() + ": " + s.error(), 1);
        std::printf("%s\n", file.c_str());
    }
    return 0;
}

}  // namespace
}  // namespace kelvo

// The first argument picks the command and the rest are handed to it unchanged. A missing or
// unknown command exits with status 2.
int main(int argc, char** argv) {
    using namespace kelvo;
    if (argc < 2) die(std::string("a command is needed (list, random, check or export-factory); see --help"));
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (command == "list") return list(args);
    if (command == "random") return random(args);
    if (command == "check") return check(args);
    if (command == "export-factory") return export_factory(args);
    die(cat("unknown command '", excerpt(command), "'; see --help"));
}
