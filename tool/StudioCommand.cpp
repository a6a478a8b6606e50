// quor studio [COMPOSITION | PATCH [PORT=VALUE ...] | --new FILE]: serves a
// live studio for the composition, a single patch or an empty composition, to
// a browser on this machine, until interrupted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

#include "host/core/QuotedText.h"
#include "host/core/HostError.h"
#include "host/core/PortAssignment.h"
#include "host/output/StandardOutput.h"
#include "studio/server/CompositionEdits.h"
#include "studio/server/Studio.h"
#include "tool/Commands.h"

// Turns one command line into a running studio. The callback checks the options, resolves what to
// edit into a StudioSource (an empty document, a composition file, or a document built around one
// patch), and only then blocks the stop signals, starts the server and prints its URL. After that
// the main thread just waits for a signal, and leaving the callback tears down the redirect page
// and the server. The signals must be blocked before the server exists, and the page can only be
// made after it, because it holds the server's URL.
extern char** environ;

#ifndef QUOR_STUDIO_RELATIVE_DIR
// Joined to the folder of the running executable, so an installed tree can move as a whole:
// /opt/q/bin/quor looks in /opt/q/bin/../share/quor/studio, which normalises to
// /opt/q/share/quor/studio.
#define QUOR_STUDIO_RELATIVE_DIR "../share/quor/studio"
#endif

namespace quor::tool {

namespace {

namespace fs = std::filesystem;

struct StudioCommandOptions {
    std::string source;
    std::string newFile;
    std::vector<std::string> assignments;
    int port = 0;
    std::string host;
    bool open = false;
    bool withParent = false;
    double hangSeconds = 10;
};

// Asks the kernel through /proc for the real path, so the result does not depend on argv[0], PATH
// or a symbolic link used to start quor. If that fails, the current folder stands in for it.
fs::path executableFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : exe.parent_path();
}

// Ignores case, so Scene.JSON counts. Five is the length of .json; a shorter name cannot match.
bool endsWithJson(const std::string& name) {
    if (name.size() < 5) return false;
    std::string tail = name.substr(name.size() - 5);
    // tolower is undefined for negative values, which a plain char holding a UTF-8 byte can be.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".json";
}

// A document for one patch, its inputs as `quor eval` takes them: text that
// reads whole as a JSON number is that number, structures are inline JSON or
// "@FILE", anything else stays text (a menu label, "nan").
Json patchDocument(const PatchClass& patchClass, const std::vector<std::string>& assignments) {
    // Keyed by display name, so a port assigned twice keeps the later value.
    Json inputs = Json::object();
    for (const std::string& text : assignments) {
        const Assignment a = splitAssignment(text);
        const PortInfo& port = patchClass.port(a.port);
        if (!port.isInput()) throw UsageError(patchClass.displayName + "." + port.displayName + ": is an output port");
        Json value = a.value;
        if (port.kind == QCPortKind::StructureIn) {
            // Inline JSON is parsed here, with the patch and port passed along to name the text;
            // an @FILE value goes into the document as text, unopened.
            if (!a.value.starts_with('@')) value = parseJson(a.value, patchClass.displayName + "." + port.displayName);
        } else {
            // With exceptions off, bad JSON gives a discarded value that is no number. So 0.5
            // becomes a number, while 12px fails to parse and true parses as a boolean, and both
            // stay text.
            const Json number = Json::parse(a.value, nullptr, false);
            if (number.is_number()) value = number;
        }
        inputs[port.displayName] = std::move(value);
    }
    const PortInfo* output = patchClass.outputPort();
    if (output == nullptr) throw UsageError(patchClass.displayName + ": has no output to show");
    Json patch = {{"class", patchClass.className}, {"inputs", std::move(inputs)}};
    // The display name is both the patch's key and the part before the dot in the output
    // reference, so the two must stay equal. The output is named by its key, the inputs by their
    // display names.
    Json document = {{"patches", {{patchClass.displayName, std::move(patch)}}},
                     {"outputs", {patchClass.displayName + "." + output->key}}};
    return document;
}

// A page only this user can read that sends the browser on to the studio's
// URL. The browser is handed the page's file:// address instead of the URL,
// since a command line is visible to every user of the machine (ps) for the
// browser's whole life, and the URL carries the token. The page lives in a
// folder of its own, made private, under $XDG_RUNTIME_DIR or the temporary
// folder, and goes when the studio stops.
class RedirectPage {
public:
    explicit RedirectPage(const std::string& url) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const char* temporary = std::getenv("TMPDIR");
        std::string base = runtime && *runtime == '/' ? runtime : temporary && *temporary == '/' ? temporary : "/tmp";
        std::string pattern = base + "/quor-studio-XXXXXX";
        // mkdtemp replaces the X's in place and makes the folder with mode 0700, so pattern holds
        // the real name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), base);
        folder_ = pattern;
        file_ = folder_ + "/open.html";
        // O_EXCL fails if the name exists, so the page is a new file with mode 0600 and never
        // inherits older content or permissions.
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), file_);
        const std::string page = "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
                                 "<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\">\n<title>quor studio</title>\n"
                                 "<p><a href=\"" + url + "\">Open the studio</a></p>\n";
        const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
        ::close(fd);
        // A short write sets no errno, so EIO stands for any incomplete page.
        if (!written) throw std::system_error(EIO, std::generic_category(), file_);
    }
    // The file goes first, since rmdir removes only an empty folder.
    ~RedirectPage() {
        ::unlink(file_.c_str());
        ::rmdir(folder_.c_str());
    }
    RedirectPage(const RedirectPage&) = delete;
    RedirectPage& operator=(const RedirectPage&) = delete;
    std::string address() const { return "file://" + file_; }

private:
    std::string folder_, file_;
};

void openInBrowser(const std::string& address) {
    const char* argv[] = {"xdg-open", address.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno. The child has its own copy
    // of argv, so address is needed only until the call returns.
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        std::cerr << "quor: warning: could not run xdg-open; open the URL yourself\n";
        return;
    }
    // Reaped by a thread of its own, so that SIGCHLD keeps its default and
    // the evaluation worker's status can be read.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

// Only registers the command; the work is in the callback, which runs during parsing. options is
// captured by reference, so it must outlive the parse.
void addStudioCommand(CLI::App& app, GlobalOptions& options) {
    auto* cmd = app.add_subcommand("studio", "Serve a live studio for a composition or a patch, in a browser");
    cmd->footer(
        "Prints \"quor studio: URL\" and serves until interrupted (Ctrl-C). The URL carries a\n"
        "random token that every call of its interface needs. Listens on 127.0.0.1 unless --host says otherwise.");
    // Shared with the callback, as the parser keeps references to these fields after this function
    // has returned.
    auto o = std::make_shared<StudioCommandOptions>();
    cmd->add_option("SOURCE", o->source,
                    "A composition file (.json), or a patch by class name or display name; none: an empty "
                    "composition, named at its first save");
    cmd->add_option("PORT=VALUE", o->assignments, "A patch's input values, as in 'quor eval'");
    cmd->add_option("--port", o->port, "Port to listen on (default 0: any free port)")->check(CLI::Range(0, 65535));
    cmd->add_option("--host", o->host,
                    "IPv4 address to listen on instead of 127.0.0.1; other machines can then reach the studio");
    cmd->add_option("--new", o->newFile, "Start an empty composition that saves to FILE.json, which must not exist yet")
        ->option_text("FILE.json");
    cmd->add_flag("--open", o->open,
                  "Also open the page with xdg-open, through a private file that leads to the URL, so the token "
                  "never shows in process lists");
    cmd->add_option("--hang-limit", o->hangSeconds,
                    "Seconds an evaluation may take before the studio stops it as hung (default 10)")
        ->check(CLI::Range(0.1, 86400.0))
        ->option_text("SECONDS");
    // A studio another started for a macro file: it stops, as on Ctrl-C,
    // when its standard input (a pipe from that studio) closes.
    cmd->add_flag("--with-parent", o->withParent)->group("");
    cmd->callback([&options, o] {
        StudioOptions studio;
        if (!o->host.empty()) {
            // The parsed address is thrown away; the call only tests the text. Names such as
            // localhost and IPv6 addresses are refused.
            in_addr address{};
            if (::inet_pton(AF_INET, o->host.c_str(), &address) != 1)
                throw UsageError("--host takes an IPv4 address such as 127.0.0.1, not " + quotedText(o->host));
            studio.host = o->host;
        }
        studio.port = o->port;
        studio.hangSeconds = o->hangSeconds;
        studio.webFolder = (executableFolder() / QUOR_STUDIO_RELATIVE_DIR).lexically_normal();
        const char* three = std::getenv("QUOR_STUDIO_THREE_DIR");
        studio.threeFolder = three ? fs::path(three) : fs::path("/usr/share/javascript/three");
        std::error_code ec;
        if (!fs::is_regular_file(studio.webFolder / "index.html", ec))
            throw UsageError("the studio's page is missing: no index.html in " + studio.webFolder.string());

        // Declared before the server that is given it, and so destroyed after it.
        PatchRegistry registry = loadRegistry(options);
        StudioSource source;
        if (!o->newFile.empty()) {
            if (!o->source.empty() || !o->assignments.empty())
                throw UsageError("--new starts an empty composition; give it no SOURCE (got " +
                                 quotedText(o->source.empty() ? o->assignments.front() : o->source) + ")");
            if (!endsWithJson(o->newFile))
                throw UsageError("--new takes a file name ending in .json, not " + quotedText(o->newFile));
            const fs::path file = fs::absolute(o->newFile).lexically_normal();
            // symlink_status does not follow links, so even a dangling link counts as taken.
            if (fs::symlink_status(file, ec).type() != fs::file_type::not_found)
                throw UsageError(nameText(o->newFile) + " exists already; open it with quor studio " +
                                 nameText(o->newFile) + ", or choose a new name");
            if (!fs::is_directory(file.parent_path(), ec))
                throw UsageError("--new " + nameText(o->newFile) + ": there is no folder " +
                                 nameText(file.parent_path().string()));
            source.file = file;
            source.folder = file.parent_path();
            source.document = emptyCompositionDocument();
        } else if (o->source.empty()) {
            source.document = emptyCompositionDocument();
            source.folder = fs::current_path();
        }
        // A null document means neither branch above applied. A .json name is a composition if
        // such a file exists or no patch bears the name; a mistyped file name is thus treated as a
        // file, and a patch whose name ends in .json stays reachable when no file has that name.
        const bool composition = source.document.is_null() && endsWithJson(o->source) &&
                                 (fs::is_regular_file(o->source, ec) || registry.find(o->source) == nullptr);
        if (composition) {
            if (!o->assignments.empty())
                throw UsageError(
                    "PORT=VALUE sets a single patch's inputs; set a composition's inputs in the studio (got " +
                    quotedText(o->assignments.front()) + ")");
            source.file = fs::absolute(o->source).lexically_normal();
            source.folder = source.file.parent_path();
        } else if (source.document.is_null()) {
            source.document = patchDocument(registry.get(o->source), o->assignments);
            source.folder = fs::current_path();
        }

        // Interrupts are taken by sigwait below; every thread the studio
        // starts inherits the mask.
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        ::signal(SIGPIPE, SIG_IGN);

        Studio server(registry, std::move(source), studio);
        for (const std::string& warning : server.warnings()) std::cerr << "quor: warning: " << warning << "\n";
        // The URL goes to standard output and the messages to standard error, so a script can read
        // the address by itself.
        writeStandardOutput("quor studio: " + server.url() + "\n");
        if (!o->host.empty() && o->host != "127.0.0.1")
            std::cerr << "quor: warning: the studio listens on " << o->host
                      << ", so other machines may reach it; anyone with the URL can change and save files\n";
        // Declared outside the if so that the page lasts until the callback ends, not just until
        // the browser is started.
        std::unique_ptr<RedirectPage> redirect;
        if (o->open) {
            try {
                redirect = std::make_unique<RedirectPage>(server.url());
                openInBrowser(redirect->address());
            } catch (const std::system_error& e) {
                std::cerr << "quor: warning: cannot make a private page to open the studio with (" << e.what()
                          << "); open the URL yourself\n";
            }
        }
        if (o->withParent)
            std::thread([] {
                char c = 0;
                ssize_t n = 0;
                // Bytes read are ignored and an interrupted read is retried; end of file or
                // another error ends the loop. The SIGTERM sent then is one of the blocked
                // signals, so it ends the sigwait below just as Ctrl-C does.
                while ((n = ::read(STDIN_FILENO, &c, 1)) > 0 || (n < 0 && errno == EINTR)) {
                }
                ::kill(::getpid(), SIGTERM);
            }).detach();
        int signal = 0;
        // sigwait returns an error number, not -1; zero means a signal was taken.
        while (sigwait(&stops, &signal) != 0) {
        }
        if (auto unsaved = server.unsavedEdits())
            std::cerr << "quor studio: stopped; " << *unsaved << "\n";
        else
            std::cerr << "quor studio: stopped\n";
    });
}

}  // namespace quor::tool
