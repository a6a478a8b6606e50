/*
 * Builds labelled test inputs for a patch class and puts them on an instance's ports. A maker
 * sorts the class's inputs into scalar and structure ports, and its case methods turn those lists
 * into InputCase values that point back at the ports. applyCase then sets the ports from one case;
 * it does not read the case's time, which the caller has to pass to the evaluation. Random values
 * come from one shared generator, so reordering the calls or adding a draw changes the values that
 * follow under the same seed. classSeed depends on the run's seed and two names alone, not on
 * which classes were checked before.
 */
#include "host/validate/ValidatorInputs.h"

#include <cmath>
#include <limits>

#include "host/output/Writers.h"
#include "platform/NSDictionary.h"
#include "platform/NSNumber.h"
#include "platform/NSString.h"

namespace quor {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
// The smallest positive subnormal, about 4.9e-324; numeric_limits' min() would give the far larger
// smallest normal value.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// Mixes 64 bits in wrapping unsigned arithmetic. The addition, the shifted xors and the
// multiplications by odd constants can each be undone, so two different inputs never give the same
// output. Without the addition, 0 would map to 0.
std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

Ref<NSNumber> number(double v) { return NSNumber::numberWithDouble(v); }
Ref<NSString> string(const char* text) { return NSString::stringWithUTF8String(text); }

Ref<NSArray> arrayOf(std::vector<Ref<NSObject>> members) { return NSArray::arrayWithVector(std::move(members)); }

Ref<NSArray> point(double x, double y, double z) { return arrayOf({number(x), number(y), number(z)}); }

std::string valueText(double v) {
    std::string text;
    appendJsonNumber(text, v);
    // A label shows bare text, so the quotes go when the JSON writer has written the value as a
    // string.
    if (text.size() > 2 && text.front() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

std::string setText(const PortInfo& port, double v, const char* note = nullptr) {
    std::string text = port.displayName + "=" + valueText(v);
    if (note) text += std::string(" (") + note + ")";
    return text;
}

}  // namespace

std::uint64_t classSeed(std::uint64_t runSeed, const std::string& bundleName, const std::string& className) {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    // The slash keeps the boundary between the names in the hash: "ab" with "c" and "a" with "bc"
    // would otherwise feed it the same bytes.
    for (char c : bundleName + "/" + className) {
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed,
        // and a non-ASCII name would get another seed there.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    // Since splitmix maps distinct inputs to distinct outputs, two run seeds never give one class
    // the same seed.
    return splitmix(runSeed ^ splitmix(h));
}

double defaultValue(const PortInfo& port) { return port.defaultValue.value_or(0.0); }

// The reset makes cases independent of each other on a reused instance: a port that the last case
// set to NaN is back at its default before this case's settings go in. Ports of other kinds are
// left alone in both loops. Should a case name a port twice, the later setting wins.
void applyCase(PatchInstance& instance, const InputCase& inputCase) {
    for (const PortInfo& p : instance.patchClass().ports) {
        if (p.kind == QCPortKind::Index)
            instance.setIndex(p, p.defaultIndex());
        else if (p.kind == QCPortKind::Number)
            instance.setNumber(p, defaultValue(p));
        else if (p.kind == QCPortKind::StructureIn)
            instance.setStructure(p, nullptr);
    }
    for (const PortSetting& s : inputCase.settings) {
        if (s.port->kind == QCPortKind::Index)
            instance.setIndex(*s.port, indexFromNumber(s.value));
        else if (s.port->kind == QCPortKind::Number)
            instance.setNumber(*s.port, s.value);
        else if (s.port->kind == QCPortKind::StructureIn)
            instance.setStructure(*s.port, s.structure);
    }
}

// Keeps pointers into patchClass.ports, and the cases made later carry them too, so the class must
// outlive both and its port list must not change. Port order also fixes the order of the random
// draws.
InputMaker::InputMaker(const PatchClass& patchClass, std::uint64_t seed) : random_(seed) {
    for (const PortInfo& p : patchClass.ports) {
        if (p.kind == QCPortKind::Index || p.kind == QCPortKind::Number) scalars_.push_back(&p);
        if (p.kind == QCPortKind::StructureIn) structures_.push_back(&p);
    }
}

double InputMaker::randomNumber() {
    std::uniform_real_distribution<double> d(-10.0, 10.0);
    return d(random_);
}

double InputMaker::randomInRange(const PortInfo& port) {
    if (port.kind == QCPortKind::Index) {
        // Whole numbers from the minimum (at least 0) to the maximum, or a
        // hundred past the minimum when there is none.
        const double low = std::ceil(std::max(0.0, port.minimum.value_or(0.0)));
        // A minimum of 0.5 and a maximum of 3.7 give low 1 and high 3, so the draw is 0 to 2 and
        // the result 1, 2 or 3.
        double high = port.maximum ? std::floor(*port.maximum) : low + 100;
        // The negated comparison also catches a NaN limit. An empty or unbounded range collapses
        // to low.
        if (!(high >= low) || !std::isfinite(high)) high = low;
        // The cap keeps the cast to an integer in range and each drawn offset exact as a double,
        // being below 2^53.
        const double span = std::min(high - low, 1e15);
        std::uniform_int_distribution<std::uint64_t> d(0, static_cast<std::uint64_t>(span));
        return low + static_cast<double>(d(random_));
    }
    // A missing limit is replaced by one 1000 away from the default: with minimum 0, default 1 and
    // no maximum, values run from 0 up to 1001.
    const double low = port.minimum.value_or(defaultValue(port) - 1000);
    const double high = port.maximum.value_or(defaultValue(port) + 1000);
    // The distribution needs a finite width. Limits at both ends of the double range make high -
    // low overflow to infinity, so low is returned, without a draw.
    if (!(high > low) || !std::isfinite(high - low)) return low;
    std::uniform_real_distribution<double> d(low, high);
    return d(random_);
}

Ref<NSArray> InputMaker::pointStructure(std::size_t members) {
    std::vector<Ref<NSObject>> list;
    list.reserve(members);
    for (std::size_t i = 0; i < members; ++i) {
        // Separate declarators are evaluated left to right, whereas the order of draws written as
        // arguments of point would be up to the compiler.
        const double x = randomNumber(), y = randomNumber(), z = randomNumber();
        list.push_back(point(x, y, z));
    }
    return arrayOf(std::move(list));
}

Ref<NSArray> InputMaker::numberStructure(std::size_t members) {
    std::vector<Ref<NSObject>> list;
    list.reserve(members);
    for (std::size_t i = 0; i < members; ++i) list.push_back(number(randomNumber()));
    return arrayOf(std::move(list));
}

// The round number picks what the structure ports get: with 10 rounds, 0, 3, 6 and 9 leave them
// unset, 1, 4 and 7 give points, and 2, 5 and 8 give plain numbers.
std::vector<InputCase> InputMaker::randomCases(unsigned rounds) {
    std::vector<InputCase> cases;
    std::uniform_int_distribution<std::size_t> count(0, 40);
    std::uniform_real_distribution<double> time(0, 1000);
    for (unsigned r = 0; r < rounds; ++r) {
        InputCase c;
        for (const PortInfo* p : scalars_) {
            const double v = randomInRange(*p);
            c.settings.push_back({p, v, nullptr});
            c.label += (c.label.empty() ? "" : ", ") + setText(*p, v);
        }
        c.time = time(random_);
        const unsigned kind = r % 3;
        // Drawn once per round, outside the port loop, so that the structure ports agree in
        // length. It is drawn even when the round uses no structures, and may be 0.
        const std::size_t members = count(random_);
        for (const PortInfo* p : structures_) {
            if (kind == 0) continue;
            c.settings.push_back({p, 0, kind == 1 ? pointStructure(members) : numberStructure(members)});
            c.label += (c.label.empty() ? "" : ", ") + p->displayName + ": " + std::to_string(members) +
                       (kind == 1 ? " point members" : " number members");
        }
        c.label += (c.label.empty() ? "time " : ", time ") + valueText(c.time);
        cases.push_back(std::move(c));
    }
    return cases;
}

// Uses no random draws. A port lacking a limit gets no case for it and stays at its default in the
// combined one.
std::vector<InputCase> InputMaker::boundCases() {
    std::vector<InputCase> cases;
    InputCase allMin{"every port at its minimum", {}, 0};
    InputCase allMax{"every port at its maximum", {}, 0};
    for (const PortInfo* p : scalars_) {
        if (p->minimum) {
            cases.push_back({setText(*p, *p->minimum, "minimum"), {{p, *p->minimum, nullptr}}, 0});
            allMin.settings.push_back({p, *p->minimum, nullptr});
        }
        if (p->maximum) {
            cases.push_back({setText(*p, *p->maximum, "maximum"), {{p, *p->maximum, nullptr}}, 0});
            allMax.settings.push_back({p, *p->maximum, nullptr});
        }
    }
    // With a single setting the combined case would only repeat that port's own case.
    if (allMin.settings.size() > 1) cases.push_back(std::move(allMin));
    if (allMax.settings.size() > 1) cases.push_back(std::move(allMax));
    return cases;
}

std::vector<InputCase> InputMaker::hostileNumberCases() {
    std::vector<InputCase> cases;
    for (const PortInfo* p : scalars_) {
        if (p->kind != QCPortKind::Number) continue;
        // NaN on every number port (the host passes it on where no limit
        // stands); the infinities and extremes only where no limit clamps them.
        std::vector<double> values = {kNaN, -0.0, kTiny};
        // Each open side adds three values: a port with minimum 0 and no maximum gets six cases,
        // one without limits nine, and one with both limits three.
        if (!p->maximum) values.insert(values.end(), {kInf, kMax, 1e300});
        if (!p->minimum) values.insert(values.end(), {-kInf, -kMax, -1e300});
        for (double v : values) cases.push_back({setText(*p, v), {{p, v, nullptr}}, 0});
    }
    // These cases name no port, so the time is the only unusual input. 4294967296.5 is 2^32 + 0.5,
    // too large for a 32-bit integer and not whole.
    for (double t : {kNaN, kInf, -kInf, 1e300, -1e300, -0.0, -1.0, 4294967296.5})
        cases.push_back({"time " + valueText(t), {}, t});
    return cases;
}

std::vector<InputCase> InputMaker::hostileStructureCases() {
    std::vector<InputCase> cases;
    // Returns before anything is drawn, so the generator is left where it was.
    if (structures_.empty()) return cases;

    struct Hostile {
        std::string label;
        Ref<NSArray> value;
    };
    // The values are built once, ahead of the port loops, so every structure port meets the same
    // contents.
    std::vector<Hostile> hostile;
    hostile.push_back({"empty", NSArray::array()});
    hostile.push_back({"one point member", pointStructure(1)});
    {
        std::vector<Ref<NSObject>> ragged;
        std::uniform_int_distribution<int> length(0, 5);
        for (int i = 0; i < 12; ++i) {
            std::vector<Ref<NSObject>> m;
            // The first six members have lengths 0 to 5 in turn, so each length occurs whatever
            // the seed; the other six are random. n is set in the loop's initializer, so the
            // length is drawn once per member and not at each step.
            for (int k = 0, n = (i < 6 ? i : length(random_)); k < n; ++k) m.push_back(number(randomNumber()));
            ragged.push_back(arrayOf(std::move(m)));
        }
        hostile.push_back({"ragged members of 0 to 5 numbers", arrayOf(std::move(ragged))});
    }
    // The outer count is 3 although no member has a first element to read.
    hostile.push_back({"empty members", arrayOf({NSArray::array(), NSArray::array(), NSArray::array()})});
    hostile.push_back({"number members", numberStructure(8)});
    hostile.push_back(
        {"string members", arrayOf({string("abc"), string(""), string("1.5"), string("-"), string("NaN")})});
    hostile.push_back({"strings inside point members", arrayOf({arrayOf({number(1), string("2"), number(3)}),
                                                                arrayOf({string("x"), string("y"), string("z")})})});
    hostile.push_back({"point members of nested arrays",
                       arrayOf({arrayOf({arrayOf({number(1)}), arrayOf({number(2)}), arrayOf({number(3)})})})});
    {
        // The temporary numbers and strings live until the end of this statement, so the raw
        // pointers stay valid while the dictionary is built.
        auto d = NSDictionary::dictionaryWithObjectsAndKeys({{number(1).get(), string("X").get()},
                                                             {number(2).get(), string("Y").get()},
                                                             {number(3).get(), string("Z").get()}});
        hostile.push_back({"dictionary members", arrayOf({d, d})});
    }
    {
        Ref<NSArray> deep = point(1, 2, 3);
        // Each pass wraps the array so far as the sole member of a new one, so a reader that
        // recurses into members goes 200 levels down before it meets the point.
        for (int i = 0; i < 200; ++i) deep = arrayOf({deep});
        hostile.push_back({"members nested 200 deep", deep});
    }
    hostile.push_back({"NaN members", arrayOf({point(kNaN, 0, 1), number(kNaN), point(kNaN, kNaN, kNaN)})});
    hostile.push_back(
        {"infinite members", arrayOf({point(kInf, -kInf, 0), number(kInf), number(-kInf), point(1, kInf, 2)})});
    hostile.push_back({"extreme numbers", arrayOf({point(kMax, -kMax, kTiny), point(-0.0, 1e308, -1e-308), number(kMax),
                                                   number(-kMax), number(-0.0)})});
    hostile.push_back({"10001 point members", pointStructure(10001)});
    hostile.push_back({"20000 number members", numberStructure(20000)});
    {
        std::vector<Ref<NSObject>> wide;
        for (int i = 0; i < 10000; ++i) wide.push_back(number(i));
        // The outer count is just 1, so a limit on the number of members alone would not notice
        // the size.
        hostile.push_back({"one member of 10000 numbers", arrayOf({arrayOf(std::move(wide))})});
    }
    for (int variant = 0; variant < 2; ++variant) {
        std::vector<Ref<NSObject>> mixed;
        std::uniform_int_distribution<int> kind(0, 5);
        for (int i = 0; i < 24; ++i) {
            switch (kind(random_)) {
                case 0:
                    mixed.push_back(number(randomNumber()));
                    break;
                case 1:
                    mixed.push_back(arrayOf({number(randomNumber()), number(randomNumber())}));
                    break;
                case 2:
                    mixed.push_back(point(randomNumber(), randomNumber(), randomNumber()));
                    break;
                case 3:
                    mixed.push_back(string("member"));
                    break;
                case 4:
                    mixed.push_back(NSArray::array());
                    break;
                default:
                    mixed.push_back(arrayOf({number(randomNumber()), string("y")}));
                    break;
            }
        }
        hostile.push_back({"random mixed members", arrayOf(std::move(mixed))});
    }

    // Each hostile value on each structure port, the other structure ports
    // holding valid point members or valid number members.
    for (const PortInfo* target : structures_) {
        for (const Hostile& h : hostile) {
            // The second pass, with numbers in the other ports, needs another port to exist. The
            // 18 hostile values make 18 cases for one structure port and 2 × 18 × 2 = 72 for two.
            for (int others = 0; others < (structures_.size() > 1 ? 2 : 1); ++others) {
                InputCase c{target->displayName + ": " + h.label, {{target, 0, h.value}}, 0};
                for (const PortInfo* p : structures_) {
                    if (p == target) continue;
                    c.settings.push_back({p, 0, others == 0 ? pointStructure(5) : numberStructure(5)});
                    c.label += std::string(", ") + p->displayName + (others == 0 ? ": 5 points" : ": 5 numbers");
                }
                cases.push_back(std::move(c));
            }
        }
    }
    // Counts that do not match across structure ports.
    for (std::size_t a = 0; a < structures_.size(); ++a) {
        // Goes through ordered pairs, so each port gets both the longer and the shorter side. Two
        // ports add 2 × 3 × 2 = 12 cases, and one port adds none. Further structure ports are not
        // named and are reset to no value.
        for (std::size_t b = 0; b < structures_.size(); ++b) {
            if (a == b) continue;
            // A count of 0 here is an array without members, not the null that an unnamed port
            // gets.
            for (auto [na, nb] : {std::pair<std::size_t, std::size_t>{5, 3}, {0, 10}, {10001, 1}}) {
                for (int numbers = 0; numbers < 2; ++numbers) {
                    auto make = [&](std::size_t n) { return numbers ? numberStructure(n) : pointStructure(n); };
                    const char* what = numbers ? " number members" : " point members";
                    cases.push_back({structures_[a]->displayName + ": " + std::to_string(na) + what + ", " +
                                         structures_[b]->displayName + ": " + std::to_string(nb) + what,
                                     {{structures_[a], 0, make(na)}, {structures_[b], 0, make(nb)}},
                                     0});
                }
            }
        }
    }
    return cases;
}

}  // namespace quor
