#pragma once
// The program's failures: typed exceptions that carry one message.
// Text form: type name + ": " + message, unless a type says its message alone is its text.
#include <QString>
#include <exception>
#include <string>

namespace ovrin {

class AppException : public std::exception {
public:
    explicit AppException(QString message) : _message(std::move(message)), _what(_message.toStdString()) {}
    const QString& message() const noexcept { return _message; }
    virtual QString typeName() const { return QStringLiteral("AppException"); }
    // The text that logs and screens show for this failure.
    virtual QString text() const { return typeName() + QStringLiteral(": ") + _message; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _message;
    std::string _what;
};

// Declares an exception type whose text form is "Name: message".
#define OVRIN_EXCEPTION(Name, Base)                                              \
    class Name : public Base {                                                   \
    public:                                                                      \
        using Base::Base;                                                        \
        QString typeName() const override { return QStringLiteral(#Name); }      \
    };

// Declares an exception type whose text form is its message alone.
#define OVRIN_MESSAGE_EXCEPTION(Name, Base)                                      \
    class Name : public Base {                                                   \
    public:                                                                      \
        using Base::Base;                                                        \
        QString typeName() const override { return QStringLiteral(#Name); }      \
        QString text() const override { return message(); }                      \
    };

// Text form of any caught failure: AppException::text(), else what(), else a fixed text.
QString errorText(const std::exception_ptr& error);
QString errorText(const std::exception& error);

}  // namespace ovrin
