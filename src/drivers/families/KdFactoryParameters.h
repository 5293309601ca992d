#ifndef KDFACTORYPARAMETERS_H
#define KDFACTORYPARAMETERS_H

#include <list>
#include <map>
#include <string>

// Quoted-value rule: of the parameters that start with key (its "=" included), the
// last one wins; its value is the text strictly between its first and last double
// quote, the text after a single quote, or the whole parameter without quotes.
// Empty when no parameter starts with key.
std::string kdQuotedParameter(const std::list<std::string>& parameters, const std::string& key);

// Every value of the quoted-value rule for key, in list order.
std::list<std::string> kdQuotedParameters(const std::list<std::string>& parameters, const std::string& key);

// Key-split rule: each parameter cut at its first "=" into key and value (kept as
// written); a later key replaces an earlier one; parameters without "=" are dropped.
std::map<std::string, std::string> kdSplitParameters(const std::list<std::string>& parameters);

#endif // KDFACTORYPARAMETERS_H
