// kelvo2-render end to end: WAV shape, sample-accurate event delivery under any block size, state files
// and one-line errors.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Each test gets its own directory: CTest runs the tests of this file in parallel processes.
std::string TMP;

struct Result {
    int code;
    std::string err;
};

Result render_in(const std::string& shell_prefix, const std::string& args) {
    const std::string err_path = TMP + "stderr.txt";
    const std::string cmd = shell_prefix + std::string(KELVO_RENDER) + " " + args + " >/dev/null 2>" + err_path;
    const int status = std::system(cmd.c_str());
    std::ifstream f(err_path);
    return {WEXITSTATUS(status), std::string(std::istreambuf_iterator<char>(f), {})};
}

Result render(const std::string& args) { return render_in("", args); }

// As `render`, in a shell whose file size limit is `blocks` of 512 bytes; the limit's signal is ignored so
// the write that meets it fails with EFBIG, as on a full disk.
Result render_limited(int blocks, const std::string& args) {
    return render_in("trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; ", args);
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> chunk(const char* id, std::vector<unsigned char> body) {
    std::vector<unsigned char> out(id, id + 4);
    const auto n = body.size();
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(n >> s));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Format 1, 480 ticks per quarter: a tempo track (120 bpm, then 100 bpm from tick 960) and a note track
// using running status, a velocity-0 note-on and an event pair at one tick.
void write_midi(const std::string& path) {
    std::vector<unsigned char> file = chunk("MThd", {0, 1, 0, 2, 0x01, 0xE0});
    const auto tempo = chunk("MTrk", {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20,         // 500000 us
                                      0x87, 0x40, 0xFF, 0x51, 3, 0x09, 0x27, 0xC0,  // +960: 600000 us
                                      0, 0xFF, 0x2F, 0});
    const auto notes = chunk("MTrk", {0, 0x90, 60, 100,     // 0 s
                                      0x81, 0x70, 64, 100,  // +240 (running status): 0.25 s
                                      0x81, 0x70, 0xB0, 1, 32,  // 0.5 s
                                      0x83, 0x60, 0x80, 60, 0,  // tick 960: 1.0 s
                                      0x83, 0x60, 0xE0, 0, 0x60,  // tick 1440: 1.6 s, bend raw 12288
                                      0, 0x90, 64, 0,             // same tick: note-on at velocity 0
                                      0x81, 0x70, 0xD0, 80,       // tick 1680: 1.9 s
                                      0, 0xFF, 0x2F, 0});
    file.insert(file.end(), tempo.begin(), tempo.end());
    file.insert(file.end(), notes.begin(), notes.end());
    write_bytes(path, file);
}

struct Wav {
    int rate = 0, channels = 0, format = 0;
    std::vector<float> samples;
    sf_count_t frames = 0;
};

Wav read_wav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    Wav w;
    if (!f) return w;
    w.rate = info.samplerate;
    w.channels = info.channels;
    w.format = info.format;
    w.frames = info.frames;
    w.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, w.samples.data(), info.frames);
    sf_close(f);
    return w;
}

class Render : public testing::Test {
protected:
    void SetUp() override {
        TMP = std::string(KELVO_TEST_TMP) + "/" + testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::create_directories(TMP);
        write_midi(TMP + "in.mid");
        std::ofstream(TMP + "in.txt") << "# extra events\n0.1 on 72 90\n0.1 cc 7 100 ch=1\n2.0 pressure 60 30\n2.05 off 72\n";
    }
};

TEST_F(Render, MidiFileThroughThePluginGivesTheRightLengthAndRate) {
    const Result r = render(std::string(KELVO_PLUGIN) + " --midi " + TMP + "in.mid --out " + TMP + "k.wav --rate 44100 --tail 1.5");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Wav w = read_wav(TMP + "k.wav");
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(w.frames, std::llround((1.9 + 1.5) * 44100));  // last event at 1.9 s, then the tail
}

TEST_F(Render, EveryEventArrivesAtItsSampleWithAnyBlockSize) {
    // (sample, channel) -> marker, from the input files by hand at 48 kHz.
    const std::map<std::pair<long, int>, float> expected = {
        {{0, 0}, 60},        {{4800, 0}, 72},    {{4800, 1}, 2100},  {{12000, 0}, 64}, {{24000, 1}, 2032},
        {{48000, 1}, 1060},  {{76800, 1}, 1064 + 3768},  // note-off and bend in one batch
        {{91200, 1}, 4080},  {{96000, 1}, 5060}, {{98400, 1}, 1072},
    };
    const char* const variants[] = {"--block 64", "--block 1000", "--block random --seed 7",
                                    "--block random --seed 8 --automate random"};
    std::vector<float> first;
    for (const char* v : variants) {
        SCOPED_TRACE(v);
        const Result r = render(std::string(KELVO_MARKER) + " --midi " + TMP + "in.mid --notes " + TMP + "in.txt --out " +
                                TMP + "m.wav --tail 0.5 " + v);
        ASSERT_EQ(r.code, 0) << r.err;
        const Wav w = read_wav(TMP + "m.wav");
        ASSERT_EQ(w.frames, 122400);
        std::map<std::pair<long, int>, float> seen;
        for (long f = 0; f < w.frames; ++f) {
            for (int c = 0; c < 2; ++c) {
                if (const float x = w.samples[static_cast<std::size_t>(f * 2 + c)]; x != 0.0f) seen[{f, c}] = x;
            }
        }
        EXPECT_EQ(seen, expected);
        if (first.empty()) first = w.samples;
        EXPECT_TRUE(w.samples == first);  // bit-identical whatever the block sizes
    }
}

TEST_F(Render, StateFilesRoundTripAndSetAcceptsNamesIdsAndText) {
    const std::string base = std::string(KELVO_PLUGIN) + " --notes " + TMP + "in.txt --out " + TMP + "s.wav --tail 0 ";
    Result r = render(base + "--set 'L1 Cutoff=500' --set 0=Pulse --set 'l1 resonance=0.5' --state-out " + TMP + "a.bin");
    ASSERT_EQ(r.code, 0) << r.err;
    r = render(base + "--state-in " + TMP + "a.bin --state-out " + TMP + "b.bin");
    ASSERT_EQ(r.code, 0) << r.err;
    std::ifstream a(TMP + "a.bin", std::ios::binary), b(TMP + "b.bin", std::ios::binary);
    const std::vector<char> ab(std::istreambuf_iterator<char>(a), {}), bb(std::istreambuf_iterator<char>(b), {});
    ASSERT_GT(ab.size(), 12u + 8u * 395u);
    EXPECT_EQ(ab, bb);
    float cutoff = 0, wave = 0;
    std::memcpy(&cutoff, ab.data() + 12 + 8 * 19 + 4, 4);
    std::memcpy(&wave, ab.data() + 12 + 4, 4);
    EXPECT_EQ(cutoff, 500.0f);
    EXPECT_EQ(wave, 3.0f);
}

TEST_F(Render, TimedSetsDefaultsAndAutomationEnd) {
    // Random automation stops at 0.2 s and the defaults line at 0.3 s puts every value back, so the saved
    // state is the untouched plug-in's; a timed set line then changes exactly one value.
    const auto state = [&](const std::string& notes, const std::string& extra) {
        std::ofstream(TMP + "t.txt") << notes;
        const Result r = render(std::string(KELVO_PLUGIN) + " --notes " + TMP + "t.txt --out " + TMP + "t.wav --tail 0.1 " +
                                "--state-out " + TMP + "t.bin " + extra);
        EXPECT_EQ(r.code, 0) << r.err;
        std::ifstream f(TMP + "t.bin", std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(f), {});
    };
    const auto plain = state("0.5 on 60 90\n", "");
    EXPECT_EQ(state("0.3 defaults\n0.5 on 60 90\n", "--automate random --automate-until 0.2"), plain);
    EXPECT_NE(state("0.3 defaults\n0.5 on 60 90\n", "--automate random"), plain) << "automation runs on without the end";
    const auto set = state("0.3 defaults\n0.4 set L1 Cutoff=500\n0.5 on 60 90\n", "--automate random --automate-until 0.2");
    ASSERT_EQ(set.size(), plain.size());
    float cutoff = 0;
    std::memcpy(&cutoff, set.data() + 12 + 8 * 19 + 4, 4);
    EXPECT_EQ(cutoff, 500.0f);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < set.size(); ++i) differing += set[i] != plain[i] ? 1 : 0;
    EXPECT_LE(differing, 4u);
}

TEST_F(Render, HostSideProblemsGiveOneLineAndANonZeroExit) {
    write_bytes(TMP + "bad.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1});
    std::ofstream(TMP + "bad.txt") << "0.5 on 60\n";
    const auto bad_line = [&](const std::string& name, const std::string& text) {
        std::ofstream(TMP + name) << "0 on 60 100\n" << text << "\n";
        return " --notes " + TMP + name + " --out " + TMP + "e.wav";
    };
    const std::string p = KELVO_PLUGIN;
    const std::string ok_in = " --notes " + TMP + "in.txt --out " + TMP + "e.wav";
    const struct {
        std::string args;
        std::string line;
    } cases[] = {
        {TMP + "missing.clap" + ok_in, "kelvo2-render: " + TMP + "missing.clap: no such file\n"},
        {TMP + "in.txt" + ok_in, "kelvo2-render: " + TMP + "in.txt: cannot be loaded: "},
        {"/lib/x86_64-linux-gnu/libm.so.6" + ok_in, "not a CLAP plug-in (no clap_entry symbol)\n"},
        {p + ok_in + " --id labs.ondrel.nothing", "no plug-in with id 'labs.ondrel.nothing'\n"},
        {p + ok_in + " --rate 10000000", "activate(10000000 Hz, up to 512 frames) failed\n"},
        {p + " --midi " + TMP + "bad.mid --out " + TMP + "e.wav", "bad.mid: not a usable Standard MIDI File (short header)\n"},
        {p + " --notes " + TMP + "bad.txt --out " + TMP + "e.wav", "bad.txt:1: unknown event 'on' or wrong number of values"},
        {p + " --notes " + TMP + "in.txt", "kelvo2-render: no output: give --out OUT.wav\n"},
        {p + ok_in + " --set Nope=1", "has no parameter 'Nope'\n"},
        {p + bad_line("b1.txt", "1 set L1 Cutoff"), "b1.txt:2: set expects ID_OR_NAME=VALUE"},
        {p + bad_line("b2.txt", "1 set L1 Nope=3"), "b2.txt:2: labs.ondrel.kelvo2 has no parameter 'L1 Nope'\n"},
        {p + bad_line("b3.txt", "1 set L1 Osc 1 Wave=Kazoo"), "b3.txt:2: 'Kazoo' is not a value of L1 Osc 1 Wave\n"},
        {p + bad_line("b4.txt", "1 transport play"), "b4.txt:2: expected 'transport play BEAT|nobeat [TEMPO]'"},
        {p + bad_line("b5.txt", "1 transport play 0 0"), "b5.txt:2: TEMPO must be 1 to 999 bpm"},
        {p + bad_line("b6.txt", "1 cc 1 2 ch=*"), "b6.txt:2: ch=* is only for off and choke"},
        {p + bad_line("b7.txt", "1 choke 200"), "b7.txt:2: KEY must be a whole number 0-127 or *"},
        {p + ok_in + " --automate-until -1", "--automate-until must be 0 seconds or more\n"},
        {p + ok_in + " --state-in " + TMP + "in.txt", "could not load the state in"},
        {p + ok_in + " --state-in " + TMP, "cannot read the file: Is a directory\n"},
        // A folder given as input used to render silence, or abort on an uncaught exception.
        {p + " --notes " + TMP + " --out " + TMP + "e.wav", "cannot read the file: Is a directory\n"},
        {p + " --midi " + TMP + " --out " + TMP + "e.wav", "cannot read the file: Is a directory\n"},
        {p + " --notes " + TMP + "fifo --out " + TMP + "e.wav", "fifo: cannot read the file: not a regular file\n"},
        // Quoted input is cut at 200 characters, and a NUL is shown rather than ending the message.
        {p + bad_line("b8.txt", std::string("1 ").append(10 << 20, 'x')), std::string("b8.txt:2: unknown event '").append(200, 'x') + "\u2026' or"},
        {p + bad_line("b9.txt", std::string("1 on\0x 60 100", 13)), "b9.txt:2: unknown event 'on\\x00x' or"},
        {p + bad_line("b10.txt", std::string("1 set L1 Osc 1 Wave=").append(300, 'y')), std::string("'").append(200, 'y') + "\u2026' is not a value"},
    };
    std::filesystem::remove(TMP + "fifo");
    std::filesystem::remove(TMP + "e.wav");
    ASSERT_EQ(mkfifo((TMP + "fifo").c_str(), 0600), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = render(c.args);
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        // One line per problem: the plug-in's own report may precede the host's line.
        const auto lines = std::count(r.err.begin(), r.err.end(), '\n');
        EXPECT_GE(lines, 1);
        EXPECT_LE(lines, 3);
        EXPECT_LT(r.err.size(), 1000u);
    }
    EXPECT_FALSE(std::filesystem::exists(TMP + "e.wav"));
}

// A file-size limit stands in for a full disk: the write that meets it fails, and what it leaves must be
// nothing at all rather than a truncated WAV or an empty state file.
TEST_F(Render, AFullDiskLeavesNoPartialOutput) {
    const std::string p = KELVO_PLUGIN;
    const auto limited = [&](int blocks, const std::string& args) {
        return render_limited(blocks, p + " --notes " + TMP + "in.txt" + args);
    };
    const struct {
        int blocks;  // of 512 bytes
        std::string args;
        std::string words;
    } cases[] = {
        {64, " --out " + TMP + "o.wav", "o.wav: writing failed: File too large"},
        {64, " --out " + TMP + "o.wav --state-out " + TMP + "o.state", "o.wav: writing failed"},
        {1, " --out " + TMP + "o.wav --state-out " + TMP + "o.state", "o.state: cannot write the file: File too large"},
    };
    std::filesystem::remove(TMP + "o.wav");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::filesystem::remove(TMP + "o.state");
        const Result r = limited(c.blocks, c.args);
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(TMP + "o.wav"));
        for (const auto& entry : std::filesystem::directory_iterator(TMP)) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
        }
    }
    // The state is small enough for the limit of the second case: it was written whole.
    ASSERT_EQ(limited(64, " --out " + TMP + "o.wav --state-out " + TMP + "o.state").code, 1);
    const Result reload = render(p + " --state-in " + TMP + "o.state --notes " + TMP + "in.txt --out " + TMP + "r.wav");
    EXPECT_EQ(reload.code, 0) << reload.err;
}

TEST_F(Render, MisbehavingPluginFailsLoudly) {
    const Result r = render(std::string(KELVO_ROGUE) + " --notes " + TMP + "in.txt --out " + TMP + "r.wav --block 128");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("kelvo2-render: plug-in misbehaved: params.rescan was called off the main thread\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kelvo2-render: plug-in misbehaved: output events out of order or outside the block (time 0 "
                         "after 127, block of 128 at sample 0)\n"),
              std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << "a rule broken every block is reported once";
}

}  // namespace
