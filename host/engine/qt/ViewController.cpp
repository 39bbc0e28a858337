#include "ViewController.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>

std::unique_ptr<ViewController> ViewController::create(std::unique_ptr<Engine> engine, QSize physicalSize)
{
    auto view = std::make_unique<QWidget>();
    view->setObjectName(QStringLiteral("kestrin-view"));
    view->setAttribute(Qt::WA_NativeWindow);
    std::unique_ptr<ViewController> controller(new ViewController(std::move(engine), std::move(view)));
    controller->m_native = NativeView::create(*controller->m_view, physicalSize);
    if (!controller->m_native)
        return nullptr;
    controller->m_engine->setViewWindow(controller->m_native->handle());
    controller->m_engine->setFontReloader([c = controller.get()] { c->reloadSystemFonts(); });
    QMetaObject::invokeMethod(
        controller.get(), [c = controller.get()] { c->startApp(); }, Qt::QueuedConnection);
    return controller;
}

ViewController::ViewController(std::unique_ptr<Engine> engine, std::unique_ptr<QWidget> view)
    : m_engine(std::move(engine))
    , m_view(std::move(view))
{
    qApp->installEventFilter(this);
}

ViewController::~ViewController()
{
    qApp->removeEventFilter(this);
    m_engine->setFontReloader({});
    // The app's widgets live inside the view: they go first.
    m_engine->stopApp();
    m_native.reset();
    m_view.reset();
}

void ViewController::startApp()
{
    if (!m_engine->startApp(*m_view))
        std::fprintf(stderr, "kestrin: the app did not start in the view\n");
}

void ViewController::forceRedraw()
{
    // Queued behind the app's start. grab() paints the whole view off screen, so the frame
    // exists even while the host keeps its window hidden until it has one.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_view->update();
            m_view->grab();
        },
        Qt::QueuedConnection);
}

void ViewController::reloadSystemFonts()
{
    m_native->reloadSystemFonts();
}

bool ViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && !m_frameNoticePending && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget == m_view.get() || m_view->isAncestorOf(widget)) {
            // After the whole paint pass, not in the middle of it.
            m_frameNoticePending = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_frameNoticePending = false;
                    m_engine->frameDrawn();
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}
