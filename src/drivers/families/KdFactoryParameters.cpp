/*
 * Picks values out of factory parameter texts, either by prefix and double quotes or by cutting at
 * the first equals sign.
 */
#include "KdFactoryParameters.h"

namespace {

// Using the outermost quotes keeps inner ones: key="a"b" gives a"b, and key="ab gives ab.
std::string quotedValue(const std::string& parameter)
{
    const std::size_t first = parameter.find('"');
    if (first == std::string::npos)
        return parameter;
    const std::size_t last = parameter.rfind('"');
    if (last == first)
        return parameter.substr(first + 1);
    return parameter.substr(first + 1, last - first - 1);
}

// compare stops at the end of a shorter text, which then simply differs; an empty prefix matches
// everything.
bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::list<std::string> kdQuotedParameters(const std::list<std::string>& parameters, const std::string& key)
{
    std::list<std::string> values;
    for (const std::string& parameter : parameters)
        if (startsWith(parameter, key))
            values.push_back(quotedValue(parameter));
    return values;
}

std::string kdQuotedParameter(const std::list<std::string>& parameters, const std::string& key)
{
    const std::list<std::string> values = kdQuotedParameters(parameters, key);
    return values.empty() ? std::string() : values.back();
}

std::map<std::string, std::string> kdSplitParameters(const std::list<std::string>& parameters)
{
    std::map<std::string, std::string> values;
    for (const std::string& parameter : parameters) {
        const std::size_t equals = parameter.find('=');
        if (equals == std::string::npos)
            continue;
        // Only the first "=" cuts, so "a=b=c" stores "b=c" under "a"; "a=" stores an empty value.
        values[parameter.substr(0, equals)] = parameter.substr(equals + 1);
    }
    return values;
}
