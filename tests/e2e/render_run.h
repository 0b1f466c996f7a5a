// Test helper: renders a note list through the built plug-in with kelvo2-render and reads the WAV back.
#pragma once

#include <sndfile.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kelvo::e2e {

struct Wav {
    int rate = 0;
    std::vector<float> left, right;
};

inline Wav read_wav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    Wav w;
    if (!f) return w;
    w.rate = info.samplerate;
    std::vector<float> inter(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, inter.data(), info.frames);
    sf_close(f);
    for (sf_count_t i = 0; i < info.frames; ++i) {
        w.left.push_back(inter[static_cast<std::size_t>(i * info.channels)]);
        w.right.push_back(inter[static_cast<std::size_t>(i * info.channels + (info.channels > 1 ? 1 : 0))]);
    }
    return w;
}

// Renders `notes` (a note list) with extra kelvo2-render options; `name` keeps parallel tests apart; `env`
// prefixes the command with environment settings ("NAME=value ").
inline Wav render(const std::string& name, const std::string& notes, const std::string& options,
                  const std::string& env = "") {
    const std::string tmp = KELVO_TEST_TMP;
    const std::string in = tmp + "/" + name + ".txt";
    const std::string out = tmp + "/" + name + ".wav";
    std::ofstream(in) << notes;
    const std::string cmd = env + std::string(KELVO_RENDER) + " " + KELVO_PLUGIN + " --notes " + in + " --out " + out + " " +
                            options + " 2>" + tmp + "/" + name + ".err";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_wav(out);
}

inline std::size_t at(const Wav& w, double seconds) {
    return std::min(w.left.size(), static_cast<std::size_t>(std::lround(seconds * w.rate)));
}

// Largest magnitude of either channel over [from_s, to_s).
inline float peak(const Wav& w, double from_s, double to_s) {
    float p = 0.0f;
    for (std::size_t i = at(w, from_s); i < at(w, to_s); ++i) p = std::max({p, std::fabs(w.left[i]), std::fabs(w.right[i])});
    return p;
}

// RMS in dB of both channels over [from_s, to_s).
inline double rms_db(const Wav& w, double from_s, double to_s) {
    double sum = 0.0;
    const std::size_t a = at(w, from_s), b = at(w, to_s);
    for (std::size_t i = a; i < b; ++i) sum += 0.5 * (double(w.left[i]) * w.left[i] + double(w.right[i]) * w.right[i]);
    return 10.0 * std::log10(sum / static_cast<double>(std::max<std::size_t>(b - a, 1)) + 1e-30);
}

// Times (seconds) where the level in 2 ms windows rises from below -60 dB to above -30 dB: note starts
// of a gated pattern.
inline std::vector<double> onsets(const Wav& w, double from_s, double to_s) {
    std::vector<double> out;
    const double window = 0.002;
    bool quiet = rms_db(w, from_s - window, from_s) < -60.0;
    for (double t = from_s; t + window <= to_s; t += window) {
        const double level = rms_db(w, t, t + window);
        if (quiet && level > -30.0) {
            out.push_back(t);
            quiet = false;
        } else if (level < -60.0) {
            quiet = true;
        }
    }
    return out;
}

}  // namespace kelvo::e2e
