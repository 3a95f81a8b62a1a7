/*
 * Gives tests two address book programs confined to a scratch directory: khard, run once for each
 * call, and a CardDAV server kept running in the background. Both start through env, whose leading
 * NAME=value arguments point HOME at the scratch directory before the program begins. For the
 * server, a configuration with a fresh port is written, the program started and its port polled
 * until it accepts connections. Address books can be made on it only after that, and stopping it
 * comes last.
 */
#include "address_books.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

KhardBook::KhardBook() {
  std::filesystem::create_directory(Directory / "cards");
  // The slash binds tighter than the plus signs, so the path of "cards" is joined first and then
  // set into the text.
  writeFile(Directory / "khard.conf", "[addressbooks]\n[[marmot]]\npath = " + Directory / "cards" +
                                          "\n[vcard]\nprivate_objects = MARMOT-FIELD8,\n");
}

ProgramResult KhardBook::khard(std::vector<std::string> arguments, const std::string& editor) {
  // With the argument "list", the command becomes env's assignments, then /usr/bin/khard -c
  // khard.conf list. The assignments must stay ahead of the program name, since env takes the
  // first word without an equals sign as the program to run.
  std::vector<std::string> command{"HOME=" + Directory.Path,
                                   "XDG_CONFIG_HOME=" + Directory / "config",
                                   "XDG_CACHE_HOME=" + Directory / "cache",
                                   "EDITOR=" + editor,
                                   "VISUAL=" + editor,
                                   Khard,
                                   "-c",
                                   "khard.conf"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram(Env, command, Directory.Path);
}

namespace {

// Binds to port 0, left by the zeroed address, so that the kernel picks a free port, which
// getsockname then reads back. Closing the socket frees the port for the server; the result is 0
// if either call fails.
int freeLoopbackPort() {
  int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(handle);
  return port;
}

bool answers(int port) {
  int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool connected = connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(handle);
  return connected;
}

// Whether the program has ended: its pipes are closed then.
bool ended(const StartedProgram& started) {
  pollfd errors{started.ErrorPipe, POLLIN, 0};
  // The zero timeout makes this a look without waiting. Unread error output alone also wakes poll,
  // so POLLHUP is tested by itself.
  return poll(&errors, 1, 0) == 1 && (errors.revents & POLLHUP) != 0;
}

}  // namespace

CardServer startCardServer(const ScratchDirectory& directory) {
  CardServer server;
  // Another process may take the port between its test and the server's start: then another one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    server.Port = freeLoopbackPort();
    writeFile(directory / "radicale.conf",
              "[server]\nhosts = 127.0.0.1:" + std::to_string(server.Port) +
                  "\n[auth]\ntype = none\n[storage]\nfilesystem_folder = " + directory / "collections" +
                  "\n[web]\ntype = none\n" + "[logging]\nlevel = warning\n");
    server.Started =
        startProgram(Env, {"HOME=" + directory.Path, Radicale, "--config", "radicale.conf"}, directory.Path);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Testing for the end first cuts the wait short when the server exits at once; otherwise an
    // attempt lasts up to about 60 seconds.
    while (!ended(server.Started) && !answers(server.Port) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (answers(server.Port)) {
      server.Problem.clear();
      return server;
    }
    // The negative number signals the whole process group, so children of the server go too.
    kill(-server.Started.Process, SIGKILL);
    ProgramResult stopped = finishProgram(server.Started);
    server.Problem = "radicale did not answer on port " + std::to_string(server.Port) + ": " + stopped.Errors;
  }
  // Reached only after five failures: Problem tells of the last one, and Started names a program
  // already finished.
  return server;
}

void stopCardServer(const CardServer& server) {
  kill(-server.Started.Process, SIGTERM);
  finishProgram(server.Started);
}

ProgramResult makeAddressBook(const CardServer& server, const ScratchDirectory& directory) {
  // The parent collection comes first, as MKCOL needs an existing parent. Options do not carry
  // over "--next", hence their repetition. Without "-f" an HTTP error does not make curl fail, so
  // callers must read the printed statuses.
  return runProgram(Curl,
                    {"-s",
                     "-S",
                     "-m",
                     "30",
                     "-w",
                     "%{http_code}\\n",
                     "-X",
                     "MKCOL",
                     server.url("/marmot/"),
                     "--next",
                     "-s",
                     "-S",
                     "-m",
                     "30",
                     "-w",
                     "%{http_code}\\n",
                     "-X",
                     "MKCOL",
                     "-H",
                     "Content-Type: application/xml",
                     "--data-binary",
                     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mkcol xmlns=\"DAV:\" "
                     "xmlns:CR=\"urn:ietf:params:xml:ns:carddav\"><set><prop><resourcetype><collection/>"
                     "<CR:addressbook/></resourcetype><displayname>MARMOT</displayname></prop></set></mkcol>",
                     server.url("/marmot/contacts/")},
                    directory.Path);
}
