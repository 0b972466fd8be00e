// A small Qt Widgets program for tests that look at another process's
// window: "Focus test" with a line edit, a text area and a button. It reads
// one command a line on stdin and prints "ok" once it is applied:
//   focus line | focus text | focus button   gives that widget the focus
//   move X Y                                  moves the window's frame there
//   name TEXT                                 names the focused widget TEXT
//   fill TEXT                                 sets the line edit's text, all selected
//   show                                      prints the line edit's text
//   quit
// It prints "ready" once its window is shown and active. Anything else, or a
// move the window manager does not carry out within 5 s, prints "failed".
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <string>

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Calls `done` once `reached` holds, polling the window system's answer;
// "failed" after 5 s.
void whenReached(std::function<bool()> reached, const char* done) {
  auto* timer = new QTimer;
  auto* clock = new QElapsedTimer;
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, reached, done] {
    bool ok = reached();
    if (!ok && clock->elapsed() < 5000) return;
    say(ok ? done : "failed");
    timer->deleteLater();
    delete clock;
  });
  timer->start(10);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Focus test");
  auto* line = new QLineEdit;
  line->setPlaceholderText("Search notes");
  auto* text = new QTextEdit;
  auto* button = new QPushButton("Save");
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(line);
  layout->addWidget(text);
  layout->addWidget(button);
  window.resize(400, 300);
  window.show();
  window.activateWindow();
  whenReached([&window] { return window.isActiveWindow(); }, "ready");

  auto focus = [&window](QWidget* widget) {
    window.activateWindow();
    widget->setFocus(Qt::OtherFocusReason);
    whenReached([widget] { return widget->hasFocus(); }, "ok");
  };
  std::string input;
  QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&commands, &QSocketNotifier::activated, [&] {
    char buffer[256];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      app.quit();
      return;
    }
    input.append(buffer, std::size_t(n));
    for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
      const QString command = QString::fromStdString(input.substr(0, end)).trimmed();
      input.erase(0, end + 1);
      const QStringList words = command.split(' ', Qt::SkipEmptyParts);
      if (command == "focus line") {
        focus(line);
      } else if (command == "focus text") {
        focus(text);
      } else if (command == "focus button") {
        focus(button);
      } else if (words.size() == 3 && words[0] == "move") {
        const QPoint to(words[1].toInt(), words[2].toInt());
        window.move(to);
        whenReached([&window, to] { return window.pos() == to; }, "ok");
      } else if (command.startsWith("name ") && QApplication::focusWidget() != nullptr) {
        QApplication::focusWidget()->setAccessibleName(command.mid(5));
        say("ok");
      } else if (command.startsWith("fill ")) {
        line->setText(command.mid(5));
        line->selectAll();
        say("ok");
      } else if (command == "show") {
        say(("text " + line->text()).toUtf8().constData());
      } else if (command == "quit") {
        say("ok");
        app.quit();
      } else {
        say("failed");
      }
    }
  });
  return app.exec();
}
