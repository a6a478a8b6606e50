// Watches files for changes through inotify on their folders, because editors
// save by writing a new file and renaming it over the old one. A change to
// any watched file, after a short quiet spell, calls onChange on the
// watcher's own thread; onChange must only hand the news on.
//
// Construction starts the thread; destruction stops and joins it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quor {

class FileWatcher {
public:
    explicit FileWatcher(std::function<void()> onChange);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Replaces the set of files watched. Folders that cannot be watched are
    // left out silently: the file then simply does not reload.
    void watch(const std::vector<std::filesystem::path>& files);

private:
    void run();

    std::function<void()> onChange_;
    int inotify_ = -1;
    int wake_ = -1;  // eventfd that ends the thread
    std::mutex mutex_;
    std::map<int, std::filesystem::path> folders_;  // watch descriptor -> folder
    std::set<std::filesystem::path> files_;         // absolute, normal
    std::thread thread_;
};

}  // namespace quor
