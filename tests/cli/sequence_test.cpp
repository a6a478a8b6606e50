// quor run over sequences: frame ranges, seamless loops, and point clouds
// per frame (ASCII or binary PLY, with colours from a colour map).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/QuorRun.h"

namespace fs = std::filesystem;
using quor::test::expectQuor;
using quor::test::readFile;
using quor::test::TempFolder;

namespace {

// Noise points drifting with time, members keyed from 1.
const std::string kNoise =
    R"({"patches": {"n": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 5, "Iterations": 40}}},
        "outputs": ["n.Perlin Structure"]})";

std::vector<nlohmann::ordered_json> jsonLines(const std::string& text) {
    std::vector<nlohmann::ordered_json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::ordered_json::parse(line));
    return lines;
}

// The members' coordinates in order, as doubles.
std::vector<double> coordinates(const nlohmann::ordered_json& structure) {
    std::vector<double> out;
    for (const auto& [key, member] : structure.items())
        for (const char* c : {"X", "Y", "Z"}) out.push_back(member[c].get<double>());
    return out;
}

TEST(FrameRanges, KeepTheNumbersAndTimesOfTheWholeRun) {
    TempFolder dir;
    const std::string c = dir.write("c.json", kNoise).string();
    const auto whole = jsonLines(expectQuor({"run", c, "--duration", "2", "--fps", "4", "-f", "json"}, 0, {}).out);
    ASSERT_EQ(whole.size(), 8u);
    const auto part =
        jsonLines(expectQuor({"run", c, "--duration", "2", "--fps", "4", "--frames", "5..", "-f", "json"}, 0, {}).out);
    ASSERT_EQ(part.size(), 3u);
    for (std::size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i], whole[5 + i]) << i;
    // A LAST past the end stops at the last frame; one frame of a range.
    EXPECT_EQ(
        jsonLines(
            expectQuor({"run", c, "--duration", "2", "--fps", "4", "--frames", "7..20", "-f", "json"}, 0, {}).out),
        std::vector<nlohmann::ordered_json>{whole[7]});

    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--frames", "1..2"}, "--duration"},
        {{"--duration", "2", "--fps", "4", "--frames", "8..9"}, "0 to 7"},
        {{"--duration", "2", "--fps", "4", "--frames", "3..1"}, "before"},
        {{"--duration", "2", "--fps", "4", "--frames", "-1..2"}, "FIRST"},
        {{"--duration", "2", "--fps", "4", "--frames", "1..x"}, "LAST"},
        {{"--duration", "2", "--fps", "4", "--frames", "3"}, ".."},
    };
    for (const auto& [args, word] : refused) {
        std::vector<std::string> all = {"run", c};
        all.insert(all.end(), args.begin(), args.end());
        expectQuor(all, 2, {word});
    }
}

TEST(SeamlessLoops, TheFrameAtThePeriodIsTheFrameAtZero) {
    TempFolder dir;
    const std::string c = dir.write("c.json", kNoise).string();
    auto at = [&](const char* t) {
        return nlohmann::ordered_json::parse(
            expectQuor({"run", c, "--loop", "1.5", "--time", t, "-f", "json"}, 0, {}).out)["n.Perlin Structure"];
    };
    const std::vector<double> zero = coordinates(at("0")), period = coordinates(at("1.5")),
                              twice = coordinates(at("3")), before = coordinates(at("1.4999")),
                              middle = coordinates(at("0.75"));
    ASSERT_EQ(zero.size(), 120u);
    for (std::size_t i = 0; i < zero.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(period[i]), std::bit_cast<std::uint64_t>(zero[i])) << i;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(twice[i]), std::bit_cast<std::uint64_t>(zero[i])) << i;
        // Just before the seam the loop is next to its start: no jump.
        EXPECT_NEAR(before[i], zero[i], 1e-3) << i;
    }
    EXPECT_NE(middle, zero) << "the loop moves";
    // The loop at 0 is the composition at 0; in between it is not.
    const auto plain = nlohmann::ordered_json::parse(expectQuor({"run", c, "--time", "0", "-f", "json"}, 0, {}).out);
    EXPECT_EQ(coordinates(plain["n.Perlin Structure"]), zero);

    // A negative time is the frame at t + kT for the k that brings it into
    // [0, T), bit for bit.
    const std::pair<const char*, const char*> negative[] = {
        {"-0.25", "1.25"}, {"-1.75", "1.25"}, {"-3.25", "1.25"}, {"-1.5", "0"}, {"-3", "0"}, {"-0.75", "0.75"}};
    for (const auto& [t, same] : negative) {
        const std::vector<double> got = coordinates(
            nlohmann::ordered_json::parse(
                expectQuor({"run", c, "--loop", "1.5", std::string("--time=") + t, "-f", "json"}, 0, {}).out)
                ["n.Perlin Structure"]);
        const std::vector<double> want = coordinates(at(same));
        ASSERT_EQ(got.size(), want.size()) << t;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            differ += std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(want[i]);
        EXPECT_EQ(differ, 0u) << "--time=" << t << " against --time " << same;
    }

    expectQuor({"run", c, "--loop", "0", "-f", "json"}, 2, {"--loop"});
    expectQuor({"run", c, "--loop", "-1", "-f", "json"}, 2, {"--loop"});
}

// The example cloud moves on every frame at 30 and at 60 frames a second:
// its frequency is high enough for a frame's time step to move the noise's
// single-precision lattice coordinate.
TEST(Examples, TheNoiseCloudMovesOnEveryFrame) {
    for (const char* fps : {"30", "60"}) {
        const auto frames = jsonLines(
            expectQuor({"run", QUOR_EXAMPLES_DIR "/noise-cloud.json", "--duration", "1", "--fps", fps, "-f", "json"}, 0,
                       {})
                .out);
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(std::stoi(fps)));
        for (std::size_t k = 1; k < frames.size(); ++k)
            EXPECT_NE(frames[k]["noise.Perlin Structure"], frames[k - 1]["noise.Perlin Structure"])
                << fps << " fps, frame " << k;
    }
}

// A PLY file's header lines and the bytes after them.
struct Ply {
    std::vector<std::string> header;
    std::string body;
};

Ply readPly(const fs::path& file) {
    const std::string bytes = readFile(file);
    const std::size_t end = bytes.find("end_header\n");
    Ply ply;
    if (end == std::string::npos) return ply;
    std::istringstream in(bytes.substr(0, end));
    for (std::string line; std::getline(in, line);) ply.header.push_back(line);
    ply.body = bytes.substr(end + 11);
    return ply;
}

TEST(PointCloudSequences, OneFilePerFrameInAsciiOrBinaryWithMapColours) {
    TempFolder dir;
    const std::string c = dir.write("c.json", kNoise).string();
    const auto json = jsonLines(expectQuor({"run", c, "--duration", "1", "--fps", "3", "-f", "json"}, 0, {}).out);
    // A missing folder is made; frame numbers follow the whole run's.
    expectQuor({"run", c, "--duration", "1", "--fps", "3", "-f", "ply", "--ply", "binary", "--colormap", "magma", "-o",
                (dir.path() / "clouds/f_%03d.ply").string()},
               0, {});
    expectQuor({"run", c, "--duration", "1", "--fps", "3", "--frames", "1..2", "-f", "obj", "-o",
                (dir.path() / "objs/f_%d.obj").string()},
               0, {});
    EXPECT_FALSE(fs::exists(dir.path() / "objs/f_0.obj"));
    EXPECT_TRUE(fs::exists(dir.path() / "objs/f_2.obj"));

    for (std::size_t k = 0; k < 3; ++k) {
        const Ply ply = readPly(dir.path() / ("clouds/f_00" + std::to_string(k) + ".ply"));
        ASSERT_GE(ply.header.size(), 10u) << k;
        EXPECT_EQ(ply.header[1], "format binary_little_endian 1.0");
        EXPECT_EQ(ply.header[3], "element vertex 40");
        EXPECT_EQ(ply.header.back(), "property uchar blue");
        ASSERT_EQ(ply.body.size(), 40u * (3 * 8 + 3)) << k;
        const std::vector<double> expected = coordinates(json[k]["n.Perlin Structure"]);
        for (std::size_t r = 0; r < 40; ++r) {
            const char* vertex = ply.body.data() + r * 27;
            for (std::size_t i = 0; i < 3; ++i) {
                std::uint64_t bits;
                std::memcpy(&bits, vertex + 8 * i, 8);  // little endian, as the test machines are
                EXPECT_EQ(bits, std::bit_cast<std::uint64_t>(expected[3 * r + i])) << k << " " << r;
            }
        }
    }
    // Colours of literal Z values, scaled over the frame's range: the
    // published magma samples at the ends, and halfway between its first two.
    const std::string literal = dir.write("literal.json", R"({"patches": {"s": {"class": "_Quor_MATH_3DStructure",
        "inputs": {"Operand": 0,
                   "Structure_A": [{"X": 0, "Y": 0, "Z": 4}, {"X": 1, "Y": 0, "Z": 2}, {"X": 2, "Y": 0, "Z": 2.1}],
                   "Structure_B": [{"X": 0, "Y": 0, "Z": 0}, {"X": 0, "Y": 0, "Z": 0}, {"X": 0, "Y": 0, "Z": 0}]}}},
        "outputs": ["s.Result"]})").string();
    const std::string colours = expectQuor({"run", literal, "-f", "ply", "--colormap", "magma"}, 0, {}).out;
    EXPECT_NE(colours.find("end_header\n0 0 4 252 253 191\n1 0 2 0 0 4\n2 0 2.1 10 7 29\n"), std::string::npos)
        << colours;
    expectQuor({"run", literal, "-f", "ply", "--ply", "binary", "--colormap", "magma", "-o",
                (dir.path() / "literal.ply").string()},
               0, {});
    const Ply binary = readPly(dir.path() / "literal.ply");
    ASSERT_EQ(binary.body.size(), 3u * 27);
    const unsigned char rgb[3][3] = {{252, 253, 191}, {0, 0, 4}, {10, 7, 29}};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(static_cast<unsigned char>(binary.body[r * 27 + 24 + c]), rgb[r][c]) << r << " " << c;
    // ASCII with colours: the coordinates as the plain writer gives them, then the colour.
    const std::string ascii = expectQuor({"run", c, "-f", "ply", "--colormap", "gray"}, 0, {}).out;
    const std::string plain = expectQuor({"run", c, "-f", "ply"}, 0, {}).out;
    const std::string firstPlain = plain.substr(plain.find("end_header\n") + 11);
    const std::string firstAscii = ascii.substr(ascii.find("end_header\n") + 11);
    EXPECT_EQ(firstAscii.substr(0, firstAscii.find('\n')).rfind(firstPlain.substr(0, firstPlain.find('\n')) + " ", 0),
              0u);

    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--duration", "1", "--fps", "3", "-f", "ply", "-o", (dir.path() / "one.ply").string()}, "numbered"},
        {{"-f", "json", "--ply", "binary"}, "--format ply"},
        {{"-f", "obj", "--colormap", "magma"}, "--format ply"},
        {{"-f", "ply", "--colormap", "rainbow"}, "viridis"},
    };
    for (const auto& [args, word] : refused) {
        std::vector<std::string> all = {"run", c};
        all.insert(all.end(), args.begin(), args.end());
        expectQuor(all, 2, {word});
    }
    EXPECT_FALSE(fs::exists(dir.path() / "one.ply"));
}

}  // namespace
