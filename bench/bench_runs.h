// Running a program of the benchmark timed, in a session of its own, and the figures made of
// the runs.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct Run {
  double Seconds;
  double CpuSeconds;  // the program's own time on the processor, its own and the system's for it
};

inline Run run(const std::vector<std::string>& command, const std::string& directory,
               const std::string& output = "/dev/null") {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    setsid();
    int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, 0);
    dup2(nothing, 2);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    if (chdir(directory.c_str()) != 0) _exit(125);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed with status %d\n", command[0].c_str(), status);
    std::exit(1);
  }
  auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds, cpu(usage.ru_utime) + cpu(usage.ru_stime)};
}

// The peak memory of the command, as GNU time measures it. A child of this process would count
// the pages it shares with this one from its fork on, the test data among them.
inline long peakKilobytes(const std::vector<std::string>& command, const std::string& directory) {
  std::string log = directory + ".time";
  std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", log};
  timed.insert(timed.end(), command.begin(), command.end());
  run(timed, directory);
  long kilobytes = 0;
  std::ifstream(log) >> kilobytes;
  std::filesystem::remove(log);
  return kilobytes;
}

inline double quantile(std::vector<double> values, double at) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(at * static_cast<double>(values.size() - 1) + 0.5)];
}

inline double median(const std::vector<double>& values) { return quantile(values, 0.5); }
