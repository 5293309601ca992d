/*
 * Answers the command texts of two simulated lasers from their public state fields, which a test
 * can set beforehand and read afterwards. KdSerialScriptSim::onLine calls answer() only when no
 * scripted reply is queued, and adds the LF itself.
 */
#include "KdLaserSims.h"

#include <cstdlib>

std::string KdFianiumSim::answer(const std::string& command)
{
    if (command == "x=2")
        return "x2";
    if (command == "enable?")
        return enabled ? "1" : "0";
    if (command == "s?")
        return "s" + std::to_string(highest);
    if (command == "q?")
        return "Level," + std::to_string(level);
    if (command == "o?")
        return "o" + std::to_string(warmUp);
    if (command == "e?")
        return "e" + std::to_string(emission);
    // Reached only after the exact matches. "q=150" stores 150 and echoes "q=150"; text without a
    // number stores 0, and highest is not applied as a limit.
    if (command.rfind("q=", 0) == 0) {
        level = std::atoi(command.c_str() + 2);
        return "q=" + std::to_string(level);
    }
    if (command == "e=2") {
        if (!enabled)
            return "e0";
        emission = 2;
        return "e2";
    }
    if (command == "e=0") {
        emission = 0;
        return "e0";
    }
    return "?";
}

std::string KdLaserQuantumSim::answer(const std::string& command)
{
    if (command == "ON") {
        on = true;
        return "OK";
    }
    if (command == "OFF") {
        on = false;
        return "OK";
    }
    return "ERROR";
}
