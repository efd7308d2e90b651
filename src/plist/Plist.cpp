#include "plist/Plist.h"

// Placeholder: readers and writers arrive with the property-list work.
namespace Plist {

Date::Date() : seconds(time(nullptr)) {}
Date::Date(int, int, int, int, int, int, bool) : seconds(0) {}
void Date::set(int, int, int, int, int, int, bool) {}
void Date::setNow() { seconds = time(nullptr); }
double Date::referenceSeconds() const { return static_cast<double>(seconds) - 978307200.0; }
void Date::setReferenceSeconds(double x) { seconds = static_cast<time_t>(x + 978307200.0); }
std::string Date::isoText() const { return std::string(); }
void Date::setIsoText(const std::string&) {}
int64_t Date::secondsSince(const Date& other) const { return seconds - other.seconds; }
int Date::order(const Date& other) const {
    return seconds < other.seconds ? -1 : (seconds > other.seconds ? 1 : 0);
}

void loadFile(const char*, boost::any&) { throw Error("Can't open file."); }
void loadStream(std::istream&, boost::any&) { throw Error("Can't read zero length data"); }
void loadBuffer(const char*, int64_t, boost::any&) { throw Error("Plist: Empty plist data"); }
void saveXml(const char*, const boost::any&) {}
void saveXml(std::ostream&, const boost::any&) {}
void saveXml(std::vector<char>&, const boost::any&) {}
void saveBinary(const char*, const boost::any&) {}
void saveBinary(std::ostream&, const boost::any&) {}
void saveBinary(std::vector<char>&, const boost::any&) {}

} // namespace Plist
