// What the tables of driver-call cases share: the row every case starts with (CallRow), the
// cases of functions that store nothing, and the runs over a table.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RecordingProxy.h"
#include "hardware/PellorinInstance.h"

// A case names the function's invocation on an instance and a struct of every output
// (patterned before each run so a write shows), what it must send (selector, shape, scalars,
// structure), the answer it gets and the check of what it stored. A table's case type derives
// from it and adds what it checks on failure.
template <class Outputs>
struct CallRow {
    std::string name;
    std::function<IOReturn(PellorinInstanceRec*, Outputs&)> invoke;
    CardSelector selector;
    CallShape shape;
    std::vector<uint64_t> scalarsIn;
    unsigned scalarsOutAsked;
    std::vector<uint8_t> structIn;
    size_t structOutAsked;
    ScriptedAnswer success;
    std::function<void(const Outputs&)> checkSuccess;
};

inline std::vector<uint8_t> ramp(size_t n, int seed = 1) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = uint8_t(i * 7 + seed);
    }
    return bytes;
}

template <class Outputs>
Outputs patterned() {
    Outputs o;
    std::memset(&o, 0xA5, sizeof o);
    return o;
}

template <class Outputs>
bool untouched(const Outputs& o) {
    const Outputs pattern = patterned<Outputs>();
    return std::memcmp(&o, &pattern, sizeof o) == 0;
}

// The case's name as a test name.
template <class Case>
std::string caseTestName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    for (char ch : info.param.name) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
}

template <class Case, class Outputs>
class CallCaseTest : public testing::TestWithParam<Case> {
protected:
    RecordingProxy proxy_;
    PellorinInstanceRec instance_{};
    void SetUp() override { instance_.proxy = &proxy_; }

    // Answered as the case says: exactly the call the case names, one the method table allows,
    // and what the case checks stored.
    void expectSentAndStored() {
        const Case& c = this->GetParam();
        proxy_.answer = c.success;
        Outputs o = patterned<Outputs>();
        ASSERT_EQ(c.invoke(&instance_, o), kIOReturnSuccess);
        ASSERT_EQ(proxy_.calls.size(), 1u);
        const RecordedCall& call = proxy_.calls[0];
        EXPECT_EQ(call.selector, int(selectorValue(c.selector)));
        EXPECT_EQ(call.shape, c.shape);
        EXPECT_EQ(call.scalarsIn, c.scalarsIn);
        EXPECT_EQ(call.scalarsOutAsked, c.scalarsOutAsked);
        EXPECT_EQ(call.structIn, c.structIn);
        EXPECT_EQ(call.structOutAsked, c.structOutAsked);
        const CardMethodInfo& method = cardMethod(c.selector);
        EXPECT_EQ(method.shape, call.shape) << method.name;
        EXPECT_TRUE(method.accepts(call.scalarsIn.size(), call.scalarsOutAsked,
                                   call.structIn.size(), call.structOutAsked))
            << method.name;
        if (c.checkSuccess) {
            c.checkSuccess(o);
        }
    }

    // Refused by the driver: the refusal passed on after one call; the outputs it left.
    Outputs runRefused() {
        const Case& c = this->GetParam();
        proxy_.answer = c.success;
        proxy_.answer.status = kRefused;
        proxy_.answer.scalars.clear();
        proxy_.answer.structure.clear();
        Outputs o = patterned<Outputs>();
        EXPECT_EQ(c.invoke(&instance_, o), kRefused);
        EXPECT_EQ(proxy_.calls.size(), 1u);
        return o;
    }
};

// Cases of functions that store nothing: a plain call, or scalars written. Fields a case type
// adds keep their defaults.
template <class Case>
struct SendOnly {
    using Make = std::function<IOReturn(PellorinInstanceRec*)>;

    static Case call(std::string name, CardSelector selector, Make f) {
        return of(std::move(name), selector, CallShape::call, {}, std::move(f));
    }
    static Case put(std::string name, CardSelector selector, std::vector<uint64_t> sent, Make f) {
        return of(std::move(name), selector, CallShape::writeScalar, std::move(sent), std::move(f));
    }

private:
    static Case of(std::string name, CardSelector selector, CallShape shape,
                   std::vector<uint64_t> sent, Make f) {
        Case c{};
        c.name = std::move(name);
        c.invoke = [f = std::move(f)](PellorinInstanceRec* i, auto&) { return f(i); };
        c.selector = selector;
        c.shape = shape;
        c.scalarsIn = std::move(sent);
        return c;
    }
};

// Every case that reads scalars, answered with one fewer than asked, fails with kIOReturnError;
// where `writtenOnlyOnSuccess(case)`, every output stays as it was. Returns the cases run.
template <class Outputs, class Case, class Pred>
int expectShortRepliesFail(const std::vector<Case>& cases, Pred writtenOnlyOnSuccess) {
    int run = 0;
    for (const Case& c : cases) {
        if (c.scalarsOutAsked == 0) {
            continue;
        }
        SCOPED_TRACE(c.name);
        RecordingProxy proxy;
        PellorinInstanceRec instance{};
        instance.proxy = &proxy;
        proxy.answer = c.success;
        proxy.answer.replied = c.scalarsOutAsked - 1;
        Outputs o = patterned<Outputs>();
        EXPECT_EQ(c.invoke(&instance, o), kIOReturnError);
        if (writtenOnlyOnSuccess(c)) {
            EXPECT_TRUE(untouched(o));
        }
        ++run;
    }
    return run;
}
