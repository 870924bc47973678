#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

namespace test {

/// Starts `program` with `arguments` on the offscreen platform, with its settings, data and
/// Pictures folder under `home` rather than the user's, in `locale` (the program's English
/// unless told), and waits up to a minute for it to end. False when it did not end in time.
inline bool runIsolated(QProcess& process, const QString& program, const QStringList& arguments,
    const QTemporaryDir& home, const QString& locale = QStringLiteral("C.UTF-8"))
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.insert(QStringLiteral("LANGUAGE"), locale.section(u'.', 0, 0));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    return process.waitForFinished(60000);
}

} // namespace test
