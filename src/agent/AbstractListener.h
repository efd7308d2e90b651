// Receiver of step messages. Listeners are never owned by whoever holds them.
#pragma once

#include <map>
#include <string>

class CAbstractListener {
public:
    virtual void OnNotify(const std::string& message,
                          const std::map<std::string, std::string>& parameters) = 0;
    virtual void OnLog(const std::string& message) = 0;

protected:
    ~CAbstractListener() = default;
};
