// Running a program of the benchmark timed, in a session of its own, the figures made of the runs,
// and the sections of Markdown that show them.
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct Run {
  double Seconds;
  double CpuSeconds;  // the program's own time on the processor, its own and the system's for it
};

// The program's standard error goes to ERRORS, which is shown when the program fails.
inline Run run(const std::vector<std::string>& command, const std::string& directory,
               const std::string& output = "/dev/null", const std::string& errors = "/dev/null") {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    setsid();
    int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, 0);
    int error = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(error, 2);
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
    if (errors != "/dev/null") {
      std::ifstream told(errors);
      for (std::string line; std::getline(told, line);) std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (WIFEXITED(status)) {
      std::fprintf(stderr, "%s failed with exit status %d\n", command[0].c_str(), WEXITSTATUS(status));
    } else {
      std::fprintf(stderr, "%s was ended by signal %d\n", command[0].c_str(), WTERMSIG(status));
    }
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

// A figure as the page writes it: with a comma between each three digits before the point.
inline std::string grouped(double value, int decimals = 0) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  const std::string figure = text;
  const std::size_t sign = figure[0] == '-' ? 1 : 0, point = std::min(figure.find('.'), figure.size());
  std::string result = figure.substr(0, sign);
  for (std::size_t i = sign; i < point; ++i) {
    result += figure[i];
    if (i + 1 < point && (point - i - 1) % 3 == 0) result += ',';
  }
  return result + figure.substr(point);
}

inline std::string milliseconds(double seconds) { return grouped(seconds * 1e3, seconds < 0.01 ? 2 : 1) + " ms"; }

inline std::string quartiles(const std::vector<double>& seconds) {
  const double low = quantile(seconds, 0.25), high = quantile(seconds, 0.75);
  return "quartiles " + grouped(low * 1e3, low < 0.01 ? 2 : 1) + " to " + milliseconds(high);
}

inline std::string roundsText(int count) { return std::to_string(count) + (count == 1 ? " round" : " rounds"); }

inline std::string ratio(double value) { return grouped(value, value < 10 ? 2 : 1); }

// The load average over 1, 5 and 15 minutes, as /proc/loadavg gives it.
inline std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + ", " + five + ", " + fifteen;
}

// A section of the output: its heading, and with --page the fixed text that says what it measures
// and the load average before and after the measure.
struct Section {
  bool Page;
  std::string LoadBefore;
};

inline Section beginSection(bool page, const char* heading, const char* text) {
  std::printf("\n## %s\n\n", heading);
  if (page) std::printf("%s\n\n", text);
  std::fflush(stdout);
  return {page, loadAverage()};
}

inline void endSection(const Section& section) {
  if (section.Page) {
    std::printf("\nThe load average (1, 5 and 15 minutes) before this measure: %s; after it: %s.\n",
                section.LoadBefore.c_str(), loadAverage().c_str());
  }
  std::fflush(stdout);
}

// A table row of Markdown from its cells.
inline void row(const std::vector<std::string>& cells) {
  std::string line = "|";
  for (const std::string& cell : cells) line += " " + cell + " |";
  std::printf("%s\n", line.c_str());
}

inline void tableHead(const std::vector<std::string>& cells) {
  row(cells);
  row(std::vector<std::string>(cells.size(), "---"));
}

// "--page" first among the arguments: the caller writes the page, and each section carries its text.
inline bool pageArgument(int& argc, char**& argv) {
  if (argc > 1 && std::strcmp(argv[1], "--page") == 0) {
    argv[1] = argv[0];
    ++argv;
    --argc;
    return true;
  }
  return false;
}
