// Hostile input through the quor binary: every case ends with its exit code
// and a message on stderr, never with a signal or a sanitizer report, and a
// failed run leaves no output file behind (and an existing one unchanged).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
    int exitCode = -1;
    int signal = 0;
    std::string out, err;
};

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class HostileCliTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quor-hostile-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "work");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& name, const std::string& content) const {
        const fs::path p = dir_ / "work" / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // Runs quor in the work folder with stdout and stderr kept in files.
    Result quor(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {QUOR_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::string outFile = (dir_ / "stdout").string(), errFile = (dir_ / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, (dir_ / "work").c_str());
        pid_t pid = 0;
        Result r;
        const int spawned = posix_spawn(&pid, QUOR_BINARY, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot run " << QUOR_BINARY;
            return r;
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        r.out = slurp(outFile);
        r.err = slurp(errFile);
        return r;
    }

    // Exit code, a message with the words, and no sign of a crash.
    void expect(const std::vector<std::string>& args, int code, const std::string& words) const {
        std::string shown;
        for (const auto& a : args) shown += " " + (a.size() > 60 ? a.substr(0, 57) + "..." : a);
        SCOPED_TRACE("quor" + shown);
        const Result r = quor(args);
        const std::string err =
            r.err.size() > 2000 ? r.err.substr(0, 1000) + " ... " + r.err.substr(r.err.size() - 1000) : r.err;
        EXPECT_EQ(r.signal, 0) << err;
        EXPECT_EQ(r.exitCode, code) << err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << err;
        if (code != 0) {
            EXPECT_EQ(r.err.rfind("quor: error: ", 0), 0u) << err;
        }
        EXPECT_NE(r.err.find(words), std::string::npos) << "expected \"" << words << "\" in: " << err;
    }

    // The work folder holds exactly these names (no output, no temporary file).
    std::vector<std::string> workFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ / "work")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

std::string repeated(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string members(std::size_t n, const std::string& member) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + member;
    return out + "]";
}

std::string noiseWith(const std::string& inputs) {
    return R"({"patches": {"n": {"class": "_Quor_PerlinNoise", "inputs": )" + inputs + "}}}";
}

TEST_F(HostileCliTest, CommandLineValuesGetAClearError) {
    const std::string noise = "_Quor_PerlinNoise", math = "_Quor_MATH_3DStructure", math1 = "_Quor_MATH_1DStructure";
    const struct {
        std::vector<std::string> args;
        int code;
        const char* words;
    } table[] = {
        {{"eval", noise, "Seed="}, 2, "is not a whole number"},
        {{"eval", noise, "=5"}, 2, "not a port assignment"},
        {{"eval", noise, "Seed"}, 2, "not a port assignment"},
        {{"eval", noise, "Seed=-1"}, 2, "is not a whole number"},
        {{"eval", noise, "Seed=1.5"}, 2, "is not a whole number"},
        {{"eval", noise, "Seed=0x10"}, 2, "is not a whole number"},
        {{"eval", noise, "Seed=nan"}, 2, "is not a whole number"},
        {{"eval", noise, "Seed=1e400"}, 2, "is not a whole number"},
        {{"eval", noise, "Seed=" + repeated("9", 100000)}, 2, "is not a whole number"},
        {{"eval", noise, "Iterations=99999999999999999999999"}, 0, "above the maximum 10000; using 10000"},
        {{"eval", noise, "Frequency=abc"}, 2, "is not a number"},
        {{"eval", noise, "Frequency=1e999"}, 0, "is above the maximum 200; using 200"},
        {{"eval", noise, "Frequency=" + repeated("7", 100000)}, 0, "is above the maximum 200; using 200"},
        {{"eval", noise, "Frequency=inf"}, 0, "above the maximum 200; using 200"},
        {{"eval", noise, "Frequency=-inf"}, 0, "below the minimum 0; using 0"},
        {{"eval", noise, "NoSuchPort=1"}, 2, "unknown port \"NoSuchPort\""},
        {{"eval", noise, "Perlin Structure=[]"}, 2, "is an output port"},
        {{"eval", noise, "\xff\xfe=1"}, 2, "unknown port"},
        {{"eval", "NoSuchPatch"}, 2, "unknown patch \"NoSuchPatch\""},
        {{"eval", "\xff\xfe"}, 2, "unknown patch"},
        {{"eval", noise, "--time", "abc"}, 2, "--time"},
        {{"eval", noise, "--format", "xml"}, 2, "--format"},
        {{"eval", math, "Operand=pow"}, 2, "\"pow\" is not a whole number of 0 or more or one of"},
        {{"eval", math, "Operand=11"}, 0, "above the maximum 10; using 10"},
        {{"eval", math, "Structure_A="}, 2, "malformed JSON"},
        {{"eval", math, "Structure_A=\"\""}, 2, "expected a structure"},
        {{"eval", math, "Structure_A=5"}, 2, "expected a structure"},
        {{"eval", math, "Structure_A=[1,null]"}, 2, "member 1: null is not a structure member"},
        {{"eval", math, "Structure_A=[[1,2,3]"}, 2, "malformed JSON"},
        {{"eval", math, "Structure_A=[1e999]"}, 2, "number overflow"},
        {{"eval", math, "Structure_A=NaN"}, 2, "malformed JSON"},
        {{"eval", math, "Structure_A=[\"\xff\"]"}, 2, "ill-formed UTF-8"},
        {{"eval", math, "Structure_A=\x01\x02\x03"}, 2, "malformed JSON"},
        {{"eval", math, "Structure_A=" + repeated("[", 100) + repeated("]", 100)},
         2,
         "nested deeper than the limit of 64"},
        {{"eval", math, "Structure_A=" + repeated("[", 100000)}, 2, "nested deeper than the limit of 64"},
        {{"eval", math, "Structure_A=@"}, 2, "is a folder"},
        {{"eval", math, "Structure_A=@."}, 2, "is a folder"},
        {{"eval", math, "Structure_A=@/dev/null"}, 2, "/dev/null"},
        {{"eval", math, "Structure_A=@absent.json"}, 2, "absent.json: no such file"},
        // Wrong shapes reach the patch, which fails cleanly.
        {{"eval", math, "Structure_A=[[1,2],[1,2,3,4]]", "Structure_B=[[1,2,3],[1]]"},
         1,
         "member 0: expected a sequence of at least 3 numbers"},
        {{"eval", math, "Structure_A=[[\"a\",\"b\",\"c\"]]", "Structure_B=[[1,2,3]]"},
         1,
         "expected a number, got the string \"a\""},
        {{"eval", math1, "Structure_A=[[1,2,3]]", "Structure_B=[1]"}, 1, "expected a number, got a sequence of 3"},
        {{"eval", math, "Structure_A=@points.json", "Structure_B=@special.json", "-f", "csv"}, 0, ""},
        {{"eval", math1, "Structure_A=" + members(20000, "1"), "Structure_B=[2]"}, 0, ""},
        {{"--plugins", "/nonexistent", "list"}, 2, "/nonexistent: no such folder"},
        {{"--plugins", "/dev/null", "list"}, 2, "/dev/null"},
        {{"list", "--format", "x"}, 2, "quor --help"},
        {{"frobnicate"}, 2, "quor --help"},
        {{"validate", "/nonexistent.plugin"}, 2, "/nonexistent.plugin: no such file or folder"},
        {{"validate", "--budget", "nan"}, 2, "--budget"},
        {{"validate", "--budget", "-1"}, 2, "--budget"},
        {{"validate", "--repeat", "0"}, 2, "--repeat"},
        {{"validate", "--seed", "-3"}, 2, "--seed: \"-3\" is not a whole number"},
        {{"validate", "--seed", "99999999999999999999"}, 2, "--seed"},
        {{"validate", QUOR_WRONG_ABI_BUNDLE}, 1, "validation failed"},
    };
    // More than 10000 members, from files: too long for one argument.
    file("points.json", members(20000, "[1,2,3]"));
    file("special.json", members(20000, "[\"NaN\",\"Infinity\",1]"));
    for (const auto& row : table) expect(row.args, row.code, row.words);
    EXPECT_EQ(workFiles(), (std::vector<std::string>{"points.json", "special.json"}));
}

TEST_F(HostileCliTest, CompositionFilesGetAClearError) {
    file("junk.json", std::string("\x7f"
                                  "ELF\0\0\x01\xff binary junk \x00\x80",
                                  24));
    file("empty.json", "");
    file("deep.json", repeated("[", 100000));
    file("deep-object.json", repeated("{\"a\":", 100) + "1" + repeated("}", 100));
    file("nan.json", noiseWith(R"({"Seed": NaN})"));
    file("overflow.json", noiseWith(R"({"Seed": 1e999})"));
    file("huge.json", noiseWith(R"({"Seed": 1e300, "Frequency": -1e300})"));
    file("text-seed.json", noiseWith(R"({"Seed": "abc"})"));
    file("null-seed.json", noiseWith(R"({"Seed": null})"));
    file("negative-seed.json", noiseWith(R"({"Seed": -1})"));
    file("array.json", "[1, 2, 3]");
    file("no-patches.json", R"({"patches": {}})");
    file("unknown-key.json", R"({"patches": {"n": {"class": "_Quor_PerlinNoise"}}, "wirez": []})");
    file("unknown-class.json", R"({"patches": {"n": {"class": "Nope"}}})");
    file("dotted-name.json", R"({"patches": {"a.b": {"class": "_Quor_PerlinNoise"}}})");
    file("empty-name.json", R"({"patches": {"": {"class": "_Quor_PerlinNoise"}}})");
    file("unknown-port.json", noiseWith(R"({"Nope": 1})"));
    file("output-constant.json", noiseWith(R"({"Perlin Structure": []})"));
    const std::string twoMath = R"("a": {"class": "_Quor_MATH_3DStructure"}, "b": {"class": "_Quor_MATH_3DStructure"})";
    file("cycle.json", R"({"patches": {)" + twoMath + R"(}, "wires": [
        {"from": "a.Result", "to": "b.Structure_A"}, {"from": "b.Result", "to": "a.Structure_A"}]})");
    file("self-wire.json",
         R"({"patches": {)" + twoMath + R"(}, "wires": [{"from": "a.Result", "to": "a.Structure_B"}]})");
    file("duplicate-wire.json", R"({"patches": {)" + twoMath + R"(}, "wires": [
        {"from": "a.Result", "to": "b.Structure_A"}, {"from": "a.Result", "to": "b.Structure_A"}]})");
    file("wire-from-input.json",
         R"({"patches": {)" + twoMath + R"(}, "wires": [{"from": "a.Structure_A", "to": "b.Structure_A"}]})");
    file("wire-to-number.json",
         R"({"patches": {)" + twoMath + R"(}, "wires": [{"from": "a.Result", "to": "b.Lerp position"}]})");
    file("wire-and-constant.json", R"({"patches": {"a": {"class": "_Quor_MATH_3DStructure"},
        "b": {"class": "_Quor_MATH_3DStructure", "inputs": {"Structure_A": []}}},
        "wires": [{"from": "a.Result", "to": "b.Structure_A"}]})");
    file("wire-not-object.json", R"({"patches": {)" + twoMath + R"(}, "wires": ["a.Result"]})");
    file("bad-output.json", R"({"patches": {)" + twoMath + R"(}, "outputs": ["a"]})");
    file("folder-structure.json",
         R"({"patches": {"a": {"class": "_Quor_MATH_3DStructure", "inputs": {"Structure_A": "@."}}}})");
    file("ragged.json", R"({"patches": {"a": {"class": "_Quor_MATH_3DStructure",
        "inputs": {"Structure_A": [[1, 2, 3], [4, 5]], "Structure_B": [[1, 2, 3], [4, 5, 6]]}}}})");
    file("big.json", R"({"patches": {"a": {"class": "_Quor_MATH_3DStructure", "inputs": {"Structure_A": )" +
                         members(20000, "[1,2,3]") + R"(, "Structure_B": )" + members(20000, "[3,2,1]") + "}}}}");
    {
        std::ofstream(dir_ / "work" / "oversized.json");
        fs::resize_file(dir_ / "work" / "oversized.json", (64u << 20) + 1);  // sparse: costs no disk
    }
    fs::create_directories(dir_ / "work" / "folder.json");

    const struct {
        const char* file;
        int code;
        const char* words;
    } table[] = {
        {"junk.json", 2, "junk.json:1:1: malformed JSON"},
        {"empty.json", 2, "empty.json:1:1: malformed JSON"},
        {"deep.json", 2, "nested deeper than the limit of 64"},
        {"deep-object.json", 2, "nested deeper than the limit of 64"},
        {"nan.json", 2, "malformed JSON"},
        {"overflow.json", 2, "number overflow"},
        {"huge.json", 0, ""},
        {"text-seed.json", 2, "\"abc\" is not a whole number"},
        {"null-seed.json", 2, "expected a whole number"},
        {"negative-seed.json", 2, "is not a whole number"},
        {"array.json", 2, "expected a JSON object"},
        {"no-patches.json", 2, "at least one patch"},
        {"unknown-key.json", 2, "unknown key \"wirez\""},
        {"unknown-class.json", 2, "unknown class \"Nope\""},
        {"dotted-name.json", 2, "hold no '.'"},
        {"empty-name.json", 2, "must be non-empty"},
        {"unknown-port.json", 2, "no port \"Nope\""},
        {"output-constant.json", 2, "is an output port"},
        {"cycle.json", 2, "cycle: \"a\" -> \"b\" -> \"a\""},
        {"self-wire.json", 2, "cycle"},
        {"duplicate-wire.json", 2, "already has a wire"},
        {"wire-from-input.json", 2, "wires start at an output"},
        {"wire-to-number.json", 2, "takes a number"},
        {"wire-and-constant.json", 2, "both a constant and a wire"},
        {"wire-not-object.json", 2, "wire 0"},
        {"bad-output.json", 2, "expected \"patch.port\""},
        {"folder-structure.json", 2, "is a folder"},
        {"ragged.json", 1, "member 1: expected a sequence of at least 3 numbers"},
        {"big.json", 0, ""},
        {"oversized.json", 2, "more than the limit"},
        {"folder.json", 2, "is a folder"},
        {"absent.json", 2, "no such file"},
    };
    for (const auto& row : table) expect({"run", row.file, "--quiet"}, row.code, row.words);
    // --quiet hides the clamping warning; without it the warning is there.
    expect({"run", "huge.json"}, 0, "above the maximum 100000; using 100000");
    expect({"run", "/dev/null"}, 2, "/dev/null");
    expect({"run", "big.json", "--duration", "1e9", "--fps", "1e9"}, 2, "frames");
}

TEST_F(HostileCliTest, AFailedRunLeavesNoFileAndAnExistingOneUnchanged) {
    file("ragged.json", R"({"patches": {"a": {"class": "_Quor_MATH_3DStructure",
        "inputs": {"Structure_A": [[1, 2, 3], [4, 5]], "Structure_B": [[1, 2, 3], [4, 5, 6]]}}}})");
    file("line.json", R"({"patches": {"a": {"class": "_Quor_MATH_1DStructure", "inputs": {"Structure_A": [1, 2]}}}})");
    const std::string ragged = "Structure_A=[[1,2],[1,2,3]]";
    const std::vector<std::string> failing[] = {
        {"eval", "_Quor_MATH_3DStructure", ragged, "Structure_B=[[1,2,3]]", "-o", "out.json"},
        {"run", "ragged.json", "-o", "out.json"},
        {"run", "ragged.json", "--duration", "1", "--fps", "10", "-f", "csv", "-o", "out.json"},
        // Evaluates, then cannot write its points: a usage error after the work.
        {"run", "line.json", "-f", "ply", "-o", "out.json"},
        {"eval", "_Quor_MATH_1DStructure", "Structure_A=[1,2]", "-f", "obj", "-o", "out.json"},
    };
    for (const auto& args : failing) {
        fs::remove(dir_ / "work" / "out.json");
        Result r = quor(args);
        EXPECT_NE(r.exitCode, 0) << args[1];
        EXPECT_EQ(r.signal, 0);
        EXPECT_FALSE(fs::exists(dir_ / "work" / "out.json")) << args[1];
        EXPECT_EQ(workFiles(), (std::vector<std::string>{"line.json", "ragged.json"})) << args[1];

        file("out.json", "the previous output\n");
        r = quor(args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(slurp(dir_ / "work" / "out.json"), "the previous output\n") << args[1];
        EXPECT_EQ(workFiles(), (std::vector<std::string>{"line.json", "out.json", "ragged.json"})) << args[1];
    }
    // The same output file is written whole when the run succeeds.
    const Result ok = quor({"eval", "_Quor_MATH_1DStructure", "Structure_A=[1,2]", "-f", "json", "-o", "out.json"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(slurp(dir_ / "work" / "out.json"), "{\"0\": 1, \"1\": 2}\n");
}

TEST_F(HostileCliTest, ValidateReportsBrokenBundlesWithoutCrashing) {
    file("junk.plugin",
         "\x7f"
         "ELF, but nothing more");
    Result r = quor({"validate", "junk.plugin", QUOR_WRONG_ABI_BUNDLE, "--seed", "5", "--repeat", "1"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("FAIL  load"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAIL  abi version: ABI version 99, expected 1"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("quor: error: validation failed:"), std::string::npos) << r.err;

    r = quor({"validate", "--seed", "5", "--repeat", "1", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"passed\": true"), std::string::npos);
    EXPECT_NE(r.out.find("\"seed\": 5"), std::string::npos);
}

}  // namespace
