#pragma once
// Small helpers shared by the discovery tests.
#include <json-c/json.h>

#include <cstdlib>
#include <optional>
#include <string>

// The JSON text in json-c's spaced form, the form the discovery classes
// write, so expectations can be written compactly; "" when it is not JSON.
inline std::string spaced_json(const std::string& text)
{
    json_object* tree = json_tokener_parse(text.c_str());
    std::string spaced = tree != nullptr ? json_object_to_json_string(tree) : "";
    json_object_put(tree);
    return spaced;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};
