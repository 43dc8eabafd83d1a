// https_keyserver.h - what the HTTPS tests know of the loopback key server
// (tests/keyserver/keyserver.py): its ports, its certificates and its log.
//
// ctest starts the server in a fixture; a test program run by hand starts
// it itself (keyserver_ctl.py ensure) when nothing answers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace qbr::test {

class KeyServer {
public:
    static KeyServer &get() {
        static KeyServer server;
        return server;
    }

    bool ready() const { return !ports_.empty(); }
    int port(const std::string &name) const {
        auto found = ports_.find(name);
        return found == ports_.end() ? 0 : found->second;
    }
    std::string dir() const { return QBR_KEYSERVER_DIR; }
    std::string caFile() const { return dir() + "/certs/ca.pem"; }
    // the district CA that signs the signing certificates (ECDSA P-256)
    std::string signCaFile() const { return dir() + "/certs/signca.pem"; }
    std::string caDir() const { return dir() + "/certs/cadir"; }
    std::string trustFile() const { return "file:" + caFile(); }
    std::string trustDir() const { return "dir:" + caDir(); }

    std::string url(const std::string &host, const std::string &portName, const std::string &path) const {
        return "https://" + host + ":" + std::to_string(port(portName)) + path;
    }

    // A text no other request of any test process uses.
    static std::string unique(const std::string &stem) {
        static std::atomic<int> counter{0};
        return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
    }

    // The request lines of the log whose path contains marker.
    std::vector<std::string> requests(const std::string &marker) const {
        std::vector<std::string> found;
        std::ifstream log(dir() + "/server.log");
        std::string line;
        while (std::getline(log, line))
            if (line.find("\"event\": \"req\"") != std::string::npos && line.find(marker) != std::string::npos)
                found.push_back(line);
        return found;
    }

    // The connection lines of the log for connection number conn of port.
    std::vector<std::string> connections(const std::string &portName) const {
        std::vector<std::string> found;
        std::ifstream log(dir() + "/server.log");
        std::string line;
        while (std::getline(log, line))
            if (line.find("\"event\": \"conn\"") != std::string::npos &&
                line.find("\"port\": \"" + portName + "\"") != std::string::npos)
                found.push_back(line);
        return found;
    }

    // The "conn" line of the connection a request line names.
    std::string connectionOf(const std::string &request) const {
        const std::string key = "\"conn\": ";
        auto at = request.find(key);
        if (at == std::string::npos)
            return {};
        const std::string number = request.substr(at + key.size(), request.find(',', at) - at - key.size());
        std::ifstream log(dir() + "/server.log");
        std::string line;
        while (std::getline(log, line))
            if (line.find("\"event\": \"conn\"") != std::string::npos &&
                line.find("\"conn\": " + number + ",") != std::string::npos)
                return line;
        return {};
    }

private:
    KeyServer() {
        if (!readPorts()) {
            const std::string command = "python3 " QBR_KEYSERVER_CTL " ensure " QBR_KEYSERVER_DIR " > /dev/null";
            if (std::system(command.c_str()) == 0)
                readPorts();
        }
    }

    bool readPorts() {
        ports_.clear();
        std::ifstream file(dir() + "/ports");
        std::string line;
        while (std::getline(file, line)) {
            auto eq = line.find('=');
            if (eq != std::string::npos)
                ports_[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
        return ports_.count("plain") != 0;
    }

    std::map<std::string, int> ports_;
};

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

} // namespace qbr::test
