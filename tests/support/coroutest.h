#pragma once

// QVERIFY and QCOMPARE return from the enclosing function, which a coroutine cannot do (GCC 12).
// A test coroutine returns a CoOutcome instead, using CO_VERIFY / CO_COMPARE, and the test slot checks
// it with QCORO_CHECK, which drives the event loop until the coroutine ends.

#include <QCoroTask>
#include <QString>
#include <QTest>

#include <exception>
#include <optional>
#include <type_traits>

namespace corvex::test {

struct CoOutcome
{
    QString failure; // empty when every check passed

    static CoOutcome pass() { return {}; }
    static CoOutcome fail(const QString& what, const char* file, int line)
    {
        return {QStringLiteral("%1 (%2:%3)").arg(what, QString::fromUtf8(file)).arg(line)};
    }
};

template <typename T> QString describe(const T& value)
{
    if constexpr (requires { QTest::toString(value); }) {
        char* text = QTest::toString(value);
        const QString described = text ? QString::fromUtf8(text) : QStringLiteral("<?>");
        delete[] text;
        return described;
    } else {
        return QStringLiteral("<value>");
    }
}

// Runs a task to its end on a nested event loop and hands back its result, or throws what it threw.
// QCoro::waitFor would instead wait forever for a task that throws after it first suspends.
template <typename T> T blockOn(QCoro::Task<T>&& task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        auto guarded = [](QCoro::Task<> inner, std::exception_ptr& thrown) -> QCoro::Task<> {
            try {
                co_await std::move(inner);
            } catch (...) {
                thrown = std::current_exception();
            }
        };
        QCoro::waitFor(guarded(std::move(task), error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto guarded = [](QCoro::Task<T> inner, std::optional<T>& out,
                          std::exception_ptr& thrown) -> QCoro::Task<> {
            try {
                T value = co_await std::move(inner);
                out.emplace(std::move(value));
            } catch (...) {
                thrown = std::current_exception();
            }
        };
        QCoro::waitFor(guarded(std::move(task), result, error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

} // namespace corvex::test

#define CO_VERIFY(condition)                                                                                 \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            co_return ::corvex::test::CoOutcome::fail(QStringLiteral("CO_VERIFY(" #condition ")"), __FILE__, \
                                                      __LINE__);                                             \
    } while (false)

#define CO_COMPARE(actual, expected)                                                                         \
    do {                                                                                                     \
        const auto& coActual_ = (actual);                                                                    \
        const auto& coExpected_ = (expected);                                                                \
        if (!(coActual_ == coExpected_))                                                                     \
            co_return ::corvex::test::CoOutcome::fail(                                                       \
                QStringLiteral("CO_COMPARE(" #actual ", " #expected "): %1 != %2")                           \
                    .arg(::corvex::test::describe(coActual_), ::corvex::test::describe(coExpected_)),        \
                __FILE__, __LINE__);                                                                         \
    } while (false)

#define CO_PASS() co_return ::corvex::test::CoOutcome::pass()

// Runs a QCoro::Task<CoOutcome> to its end and fails the test slot with its message.
#define QCORO_CHECK(task)                                                                                    \
    do {                                                                                                     \
        const ::corvex::test::CoOutcome coOutcome_ = ::corvex::test::blockOn(task);                          \
        QVERIFY2(coOutcome_.failure.isEmpty(), qPrintable(coOutcome_.failure));                              \
    } while (false)
