#include "host/validate/Validator.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>

#include <nlohmann/json.hpp>

#include "host/core/BundleLoader.h"
#include "host/core/WorkerProcess.h"
#include "host/validate/ExportedSymbols.h"
#include "host/core/HostError.h"

namespace fs = std::filesystem;

namespace quor {

namespace {

using Record = nlohmann::json;

// The child's side: one JSON record per message, sent as it happens so that
// everything before a crash reaches the parent.
class PipeSink : public CheckSink {
public:
    // printed: the file that standard output was pointed at.
    PipeSink(WorkerProcess::Channel& channel, const std::set<std::string>& skip, int printed)
        : channel_(channel), skip_(skip), printed_(printed) {}

    // Looks at the printing before announcing the check, so that output written earlier is not put
    // down to it. The parent takes this check to be under way until a result of the same name
    // arrives.
    void begin(const std::string& check) override {
        notePrinting("loading the bundle");
        send({{"b", check}});
    }
    void result(const CheckResult& r) override {
        notePrinting(r.name);
        Record record{{"r", r.name}, {"p", r.passed}, {"d", r.detail}};
        if (r.warning) record["w"] = true;
        send(record);
    }
    // An empty object tells applyRecord nothing, but its arrival restarts the parent's wait, so a
    // long check that calls this is not taken for a hung one.
    void progress() override { channel_.send("{}"); }
    // Has to be sent ahead of the evaluation: when the child dies, the parent quotes the last
    // inputs it received.
    void evaluating(const std::string& inputs) override { send({{"i", inputs}}); }
    // applyRecord reads the four numbers back by position, so both sides must change together.
    // Each such record replaces the one before, so it has to carry totals for this child and not
    // increments.
    void times(const EvaluationTimes& t) override {
        send({{"t", {t.evaluations, t.totalSeconds, t.maxSeconds, t.defaultsSeconds}}});
    }
    void classFound(std::size_t index, const std::string& className) override {
        send({{"c", index}, {"n", className}});
    }
    void displayName(const std::string& name) override { send({{"n", name}}); }
    bool skip(const std::string& check) const override { return skip_.count(check) != 0; }
    // Marks an orderly end. Without this record the parent treats the child as broken off.
    void done() { send({{"e", true}}); }

private:
    // Check details and printed text can hold bytes that are not UTF-8, on which dump would throw
    // by default; they are replaced instead.
    void send(const Record& record) { channel_.send(record.dump(-1, ' ', false, Record::error_handler_t::replace)); }

    // Reports what the patch wrote to standard output since the last look,
    // during the check named.
    void notePrinting(const std::string& during) {
        // Negative when the file in memory could not be created; standard output was then not
        // redirected and there is nothing to look at.
        if (printed_ < 0) return;
        // Text still held in the C or C++ stream buffers would be missed here and put down to a
        // later check.
        std::fflush(stdout);
        std::cout.flush();
        // The descriptor shares its file offset with standard output. Seeking to the end leaves
        // that offset where the next write belongs, and pread below does not move it.
        const off_t end = ::lseek(printed_, 0, SEEK_END);
        if (end <= seen_) return;
        char text[80];
        const ssize_t n = ::pread(printed_, text, sizeof text, seen_);
        // Moves past everything printed, not just the 80 bytes kept: after 500 new bytes the next
        // look starts at byte 500, and the rest is not sent.
        seen_ = end;
        send({{"o", during}, {"x", std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0)}});
    }

    WorkerProcess::Channel& channel_;
    // A reference to the set of settled names held by runChecks, which has to outlive the sink.
    const std::set<std::string>& skip_;
    int printed_;
    off_t seen_ = 0;
};

// What the parent learnt from one child.
struct ChildRun {
    std::vector<CheckResult> results;
    // The class's index in the entry's class table, and its name.
    std::vector<std::pair<std::size_t, std::string>> classes;
    std::string displayName;
    EvaluationTimes times;
    std::string running;  // the check under way when the child ended
    std::string inputs;   // the inputs of the evaluation under way in it
    std::vector<std::pair<std::string, std::string>> printed;  // check, the start of what it printed
    bool finished = false;
    std::string ending;  // how an unfinished child ended
};

// Tells records apart by their keys, in this order. "c" with "n" must be tested before "n" alone,
// or a class that was found would be stored as the display name. An object with none of the keys
// is ignored.
void applyRecord(ChildRun& run, const std::string& line) {
    // With exceptions switched off, a line that does not parse gives a discarded value, which is
    // not an object and is dropped.
    const Record r = Record::parse(line, nullptr, false);
    if (!r.is_object()) return;
    if (r.contains("b") && r["b"].is_string()) {
        run.running = r["b"].get<std::string>();
        // Inputs belong to one check; kept on, they would be quoted for a crash in the next check
        // before it evaluates anything.
        run.inputs.clear();
    } else if (r.contains("i") && r["i"].is_string()) {
        run.inputs = r["i"].get<std::string>();
    } else if (r.contains("r") && r["r"].is_string()) {
        CheckResult c{r["r"].get<std::string>(), r.value("p", false), r.value("d", std::string()), r.value("w", false)};
        // Once its result is in, a check is no longer under way, and a crash after that counts as
        // outside any check.
        if (c.name == run.running) run.running.clear();
        run.results.push_back(std::move(c));
    } else if (r.contains("t") && r["t"].is_array() && r["t"].size() == 4) {
        run.times.evaluations = r["t"][0].get<std::uint64_t>();
        run.times.totalSeconds = r["t"][1].get<double>();
        run.times.maxSeconds = r["t"][2].get<double>();
        run.times.defaultsSeconds = r["t"][3].get<double>();
    } else if (r.contains("c") && r.contains("n")) {
        run.classes.emplace_back(r["c"].get<std::size_t>(), r["n"].get<std::string>());
    } else if (r.contains("n") && r["n"].is_string()) {
        run.displayName = r["n"].get<std::string>();
    } else if (r.contains("o") && r["o"].is_string()) {
        run.printed.emplace_back(r["o"].get<std::string>(), r.value("x", std::string()));
    } else if (r.contains("e")) {
        run.finished = true;
    }
}

// How a worker's ending reads in a check's detail: its report without the
// patch's name (the report is grouped by class already), and the inputs of
// the evaluation under way.
std::string endingText(const WorkerProcess& worker, const std::string& inputs) {
    std::string text = worker.ending();
    for (const char* verb : {" crashed in ", " ended the process in ", " hung in "}) {
        const std::size_t at = text.find(verb);
        if (at != std::string::npos) {
            text = text.substr(at + 1);
            break;
        }
    }
    if (text.starts_with("ended with exit code")) text = "crashed: the process " + text + " in the middle of the check";
    // "ended the process in execute at time 0 with exit code 1": a process
    // ended from inside a call without a report (a sanitizer, _exit).
    const std::string inCall = "ended the process in ", exitCode = " with exit code ";
    if (const std::size_t at = text.find(exitCode); text.starts_with(inCall) && at != std::string::npos)
        text = "crashed: the process ended with exit code " + text.substr(at + exitCode.size()) + " in " +
               text.substr(inCall.size(), at - inCall.size());
    if (!inputs.empty()) text += " (evaluating " + inputs + ")";
    return text;
}

// What a worker runs: the checks of the bundle file (task "bundle") or of
// one class of it (task "class", with its index, the bundle's name and the
// options).
void runTask(const Record& task, CheckSink& sink) {
    const std::string path = task.at("path").get<std::string>();
    if (task.at("task") == "bundle") {
        void* handle = checkBundleLoad(path, sink);
        if (handle != nullptr) checkBundleEntry(handle, sink);
        return;
    }
    const std::size_t index = task.at("index").get<std::size_t>();
    ValidationOptions options;
    options.seed = task.at("seed").get<std::uint64_t>();
    options.repeat = task.at("repeat").get<unsigned>();
    options.budgetSeconds = task.at("budget").get<double>();
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        sink.result({"load", false, why ? why : "cannot be loaded"});
        return;
    }
    auto entryFunction = reinterpret_cast<QCPlugInBundleEntryFunction>(dlsym(handle, QUOR_PLUGIN_ENTRY_SYMBOL));
    const QCPlugInBundleEntry* entry = entryFunction ? entryFunction() : nullptr;
    if (entry == nullptr || !entryVersionFault(*entry).empty() || index >= entry->classCount) {
        sink.result({"entry", false, "the entry answered differently the second time"});
        return;
    }
    checkPlugInClass(task.at("bundle").get<std::string>(), entry->classes[index], options, sink);
}

// Runs a task in a worker and collects its records. A worker that sends
// nothing for watchdogSeconds is stopped.
ChildRun runInChild(const std::filesystem::path& program, Record task, const std::set<std::string>& skip,
                    double watchdogSeconds) {
    task["skip"] = skip;
    WorkerProcess worker(program, "validate", task.dump());
    ChildRun run;
    while (const auto message = worker.receive(watchdogSeconds)) applyRecord(run, *message);
    if (!run.finished) run.ending = endingText(worker, run.inputs);
    return run;
}

// Runs a task until every check has run: after a crash or a hang, the check
// that was under way is reported and a new child goes on after it.
ChildRun runChecks(const std::filesystem::path& program, const Record& task, double watchdogSeconds,
                   const char* outside) {
    ChildRun all;
    std::set<std::string> done;
    EvaluationTimes times;
    for (int attempt = 0; attempt < 100; ++attempt) {
        ChildRun run = runInChild(program, task, done, watchdogSeconds);
        for (CheckResult& r : run.results)
            if (done.insert(r.name).second) all.results.push_back(std::move(r));
        for (auto& c : run.classes) all.classes.push_back(std::move(c));
        for (auto& p : run.printed) all.printed.push_back(std::move(p));
        if (!run.displayName.empty()) all.displayName = run.displayName;
        times.evaluations += run.times.evaluations;
        times.totalSeconds += run.times.totalSeconds;
        times.maxSeconds = std::max(times.maxSeconds, run.times.maxSeconds);
        if (run.times.defaultsSeconds > 0) times.defaultsSeconds = run.times.defaultsSeconds;
        if (run.finished) break;
        const std::string name = run.running.empty() ? outside : run.running;
        all.results.push_back({name, false, run.ending});
        // A crash outside any check cannot be stepped over.
        if (run.running.empty() || !done.insert(name).second) break;
    }
    all.times = times;
    return all;
}

// "standard output": a patch writes nothing there, from any method; it is
// the host's output, and a bundle's text would land inside it.
CheckResult standardOutputCheck(const std::vector<std::pair<std::string, std::string>>& printed) {
    if (printed.empty()) return {"standard output", true, "nothing printed"};
    std::string during;
    // Names at most four places: with six entries the detail lists the first four and then "...".
    // The quoted text is that of the first entry only.
    for (std::size_t i = 0; i < printed.size() && i < 4; ++i) during += (i ? ", " : "") + printed[i].first;
    if (printed.size() > 4) during += ", ...";
    std::string text = printed.front().second;
    for (char& c : text)
        if (c == '\n' || c == '\t') c = ' ';
    return {"standard output", false, "the patch printed to standard output (\"" + text + "\") during " + during};
}

// Leaves room beyond the budget, so that a slow evaluation can still be timed and reported rather
// than stopped: a budget of 1 s gives 4 s of silence.
double watchdogFor(const ValidationOptions& options) { return 2 * options.budgetSeconds + 2; }

// Needs no child process, since the symbols are read from the file and no code of the bundle runs.
// A file that cannot be read as ELF fails the check with the reader's message and does not end the
// whole run.
CheckResult exportsCheck(const fs::path& file) {
    CheckResult r{"exports", true, {}};
    try {
        const auto symbols = exportedSymbols(file);
        std::vector<std::string> stray;
        for (const ExportedSymbol& s : symbols)
            if (!isAllowedBundleExport(s)) stray.push_back(s.demangled);
        if (!stray.empty()) {
            r.passed = false;
            r.detail = std::to_string(stray.size()) + (stray.size() == 1 ? " symbol" : " symbols") +
                       " beyond the entry and the published names:";
            // Lists at most 12 names, while the count before them covers all.
            for (std::size_t i = 0; i < stray.size() && i < 12; ++i) r.detail += (i ? ", " : " ") + stray[i];
            if (stray.size() > 12) r.detail += ", ...";
        } else {
            r.detail = std::to_string(symbols.size()) + " exported symbols, all allowed";
        }
    } catch (const HostError& e) {
        r.passed = false;
        r.detail = e.what();
    }
    return r;
}

}  // namespace

void runValidatorWorker(WorkerProcess::Channel& channel, const std::string& setup) {
    const Record task = Record::parse(setup);
    const std::set<std::string> skip = task.at("skip").get<std::set<std::string>>();
    // A patch's own printing must not mix with the report; it is kept in a
    // file of its own, to be reported.
    const int printed = ::memfd_create("quor-validate-stdout", MFD_CLOEXEC);
    if (printed >= 0) ::dup2(printed, STDOUT_FILENO);
    PipeSink sink(channel, skip, printed);
    try {
        runTask(task, sink);
    } catch (const std::exception& e) {
        sink.result({"checks", false, std::string("raised ") + e.what()});
    } catch (...) {
        sink.result({"checks", false, "raised something that is not an exception"});
    }
    sink.done();
}

std::vector<fs::path> bundleFiles(const std::vector<std::string>& named, const std::string& pluginsOption) {
    std::vector<fs::path> sources;
    if (named.empty()) {
        // The bundles a user names, or else the installed ones: not both.
        for (const fs::path& folder : pluginSearchPath(pluginsOption, DefaultPlugins::Left)) sources.push_back(folder);
    } else {
        for (const std::string& n : named) sources.emplace_back(n);
    }
    std::vector<fs::path> files;
    std::set<fs::path> seen;
    auto add = [&](const fs::path& file) {
        std::error_code ec;
        fs::path key = fs::weakly_canonical(file, ec);
        if (ec) key = file;
        if (seen.insert(key).second) files.push_back(file);
    };
    for (const fs::path& source : sources) {
        std::error_code ec;
        const auto status = fs::status(source, ec);
        if (ec || !fs::exists(status)) {
            throw UsageError(named.empty() ? "plug-in folder " + source.string() + ": no such folder"
                                           : source.string() + ": no such file or folder");
        }
        if (fs::is_regular_file(status)) {
            add(source);
        } else if (fs::is_directory(status)) {
            std::vector<fs::path> found;
            for (const auto& item : fs::directory_iterator(source, ec))
                if (item.path().extension() == ".plugin") found.push_back(item.path());
            if (ec) throw UsageError(source.string() + ": " + ec.message());
            std::sort(found.begin(), found.end());
            for (const fs::path& f : found) add(f);
        } else {
            throw UsageError(source.string() + ": neither a bundle file nor a folder");
        }
    }
    if (files.empty()) {
        std::string list;
        for (const fs::path& s : sources) list += (list.empty() ? "" : ", ") + s.string();
        throw UsageError("no plug-in bundles (*.plugin) in " + list);
    }
    return files;
}

BundleReport validateBundle(const fs::path& file, const ValidationOptions& options) {
    BundleReport report;
    report.path = file.string();
    report.name = file.stem().string();
    const std::string path = fs::absolute(file).string();
    const double watchdog = watchdogFor(options);

    const fs::path program = options.workerProgram.empty() ? ownProgram() : options.workerProgram;
    ChildRun bundle = runChecks(program, Record{{"task", "bundle"}, {"path", path}}, watchdog, "load");
    report.checks = std::move(bundle.results);
    report.checks.push_back(exportsCheck(file));

    for (const auto& [index, className] : bundle.classes) {
        ClassReport c;
        c.className = className;
        const Record task = {{"task", "class"},       {"path", path},
                             {"index", index},        {"bundle", report.name},
                             {"seed", options.seed},  {"repeat", options.repeat},
                             {"budget", options.budgetSeconds}};
        ChildRun run = runChecks(program, task, watchdog, "load");
        c.displayName = run.displayName;
        c.checks = std::move(run.results);
        c.checks.push_back(standardOutputCheck(run.printed));
        c.times = run.times;
        report.classes.push_back(std::move(c));
    }
    return report;
}

ValidationReport validateBundles(const std::vector<fs::path>& files, const ValidationOptions& options) {
    ValidationReport report;
    report.seed = options.seed;
    report.repeat = options.repeat;
    report.budgetSeconds = options.budgetSeconds;
    for (const fs::path& f : files) report.bundles.push_back(validateBundle(f, options));
    return report;
}

}  // namespace quor
