// A headless Chromium driven through chromedriver's WebDriver protocol (HTTP and JSON),
// for the bench's browser test and benchmark. Both programs come from Debian (chromium,
// chromium-driver); nothing is fetched. The flags keep Chromium off the network.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "webbench/tests/support.h"

namespace benchtest {

inline std::string json_quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c == '\n') out += "\\n";
        else if (c < 0x20) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

inline std::string base64_decode(const std::string& in) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int bits = 0, acc = 0;
    for (char c : in) {
        int v = val(c);
        if (v < 0) continue;
        acc = acc << 6 | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// WebDriver's special keys.
constexpr const char* kShift = "\xEE\x80\x88";      // U+E008
constexpr const char* kRelease = "\xEE\x80\x80";    // U+E000, lets go of held keys
constexpr const char* kEnter = "\xEE\x80\x87";      // U+E007
constexpr const char* kControl = "\xEE\x80\x89";    // U+E009
constexpr const char* kArrowUp = "\xEE\x80\x93";    // U+E013
constexpr const char* kArrowDown = "\xEE\x80\x95";  // U+E015

class Browser {
public:
    // Starts chromedriver and a headless Chromium with a fresh profile under `profile_dir`.
    explicit Browser(const std::string& profile_dir, int width = 1300, int height = 900) {
        start_driver();
        std::string binary = access("/usr/lib/chromium/chromium", X_OK) == 0 ? "/usr/lib/chromium/chromium" : "/usr/bin/chromium";
        std::vector<std::string> flags = {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                          "--no-first-run", "--disable-background-networking",
                                          "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                                          "--force-device-scale-factor=1", "--force-color-profile=srgb",
                                          "--user-data-dir=" + profile_dir,
                                          "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
        std::string args;
        for (const std::string& f : flags) args += (args.empty() ? "" : ",") + json_quote(f);
        JsonValue v = call("POST", "/session",
                           R"({"capabilities":{"alwaysMatch":{"browserName":"chrome","goog:chromeOptions":{"binary":)" +
                               json_quote(binary) + R"(,"args":[)" + args + "]}}}}");
        session_ = v["sessionId"].s;
        if (session_.empty()) throw std::runtime_error("chromedriver gave no session");
    }
    // chromedriver on a free port, answering. The port is free when probed but can be taken
    // before chromedriver binds it (other programs of the machine start servers too): then
    // chromedriver ends, and another port is tried.
    void start_driver() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            int port = free_port();
            driver_ = spawn({"/usr/bin/chromedriver", "--port=" + std::to_string(port), "--allowed-ips=127.0.0.1"});
            http_ = std::make_unique<httplib::Client>("127.0.0.1", port);
            http_->set_read_timeout(60, 0);
            for (int i = 0; i < 300; ++i) {
                auto r = http_->Get("/status");
                if (r && r->status == 200) return;
                if (waitpid(driver_->pid, nullptr, WNOHANG) != 0) {
                    driver_->pid = -1;  // it has ended, and is reaped
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            driver_ = nullptr;  // ended, or killed when not answering in 30 s: another port
        }
        throw std::runtime_error("chromedriver did not start on any of five ports");
    }
    ~Browser() {
        if (!session_.empty()) http_->Delete(("/session/" + session_).c_str());
        if (driver_) driver_->stop(SIGTERM);
    }

    void go(const std::string& url) { call("POST", at("/url"), "{\"url\":" + json_quote(url) + "}"); }
    // Runs `script` (a function body; `arguments` as WebDriver gives them) and returns its value.
    JsonValue script(const std::string& script) {
        return call("POST", at("/execute/sync"), "{\"script\":" + json_quote(script) + ",\"args\":[]}");
    }
    // The script's result given to JSON.stringify in the page, parsed.
    JsonValue eval(const std::string& expression) {
        return parse_json(script("return JSON.stringify(" + expression + ");").s);
    }
    // Waits until `condition` (a JavaScript expression) is true; false after `seconds`.
    bool wait_for(const std::string& condition, double seconds = 20) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (script("try { return !!(" + condition + "); } catch (e) { return false; }").b) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string element(const std::string& css) {
        JsonValue v = call("POST", at("/element"), "{\"using\":\"css selector\",\"value\":" + json_quote(css) + "}");
        return v["element-6066-11e4-a52e-4f735466cecf"].s;
    }
    void click(const std::string& css) { call("POST", at("/element/" + element(css) + "/click"), "{}"); }
    // Types `keys` over all the box holds, as a user selecting it all first: the typing gives
    // the box focus, so nothing the page writes into it meanwhile is kept. (Clearing and then
    // typing leaves a moment without focus, in which the page shows the current value again
    // and the typing is added to it.)
    void type_over(const std::string& css, const std::string& keys) {
        type(css, std::string(kControl) + "a" + kRelease + keys);
    }
    void type(const std::string& css, const std::string& keys) {
        call("POST", at("/element/" + element(css) + "/value"), "{\"text\":" + json_quote(keys) + "}");
    }
    // PNG bytes of what the page shows: the whole window, or one element.
    std::string window_png() { return base64_decode(call("GET", at("/screenshot")).s); }
    std::string element_png(const std::string& css) {
        return base64_decode(call("GET", at("/element/" + element(css) + "/screenshot")).s);
    }

private:
    std::string at(const std::string& path) const { return "/session/" + session_ + path; }
    JsonValue call(const std::string& method, const std::string& path, const std::string& body = "") {
        httplib::Result r = method == "GET"    ? http_->Get(path.c_str())
                            : method == "POST" ? http_->Post(path.c_str(), body, "application/json")
                                               : http_->Delete(path.c_str());
        if (!r) throw std::runtime_error("no answer from chromedriver to " + path);
        JsonValue v = parse_json(r->body);
        if (r->status != 200)
            throw std::runtime_error("chromedriver " + path + ": " + v["value"]["message"].s.substr(0, 600));
        last_ = v["value"];
        return last_;
    }
    std::unique_ptr<Child> driver_;
    std::unique_ptr<httplib::Client> http_;
    std::string session_;
    JsonValue last_;
};

}  // namespace benchtest
