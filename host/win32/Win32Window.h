#pragma once

#include <windows.h>

#include <string>

// A top-level window of the program: registers the shared window class on first use, creates
// the window at a DPI-scaled position and size, keeps a content child filling the client
// area, and unregisters the class again with the last live window object.
class Win32Window
{
public:
    struct Point
    {
        unsigned x;
        unsigned y;
    };
    struct Size
    {
        unsigned width;
        unsigned height;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Origin and size are logical units at 96 DPI. The window starts hidden.
    bool Create(const std::wstring &title, const Point &origin, const Size &size);
    void Show();
    void Destroy();
    void SetContent(HWND content);
    void SetQuitWhenClosed(bool quitWhenClosed);
    RECT GetClientArea() const;
    HWND GetHandle() const { return m_window; }

    static const wchar_t *ClassName();

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool OnCreated();
    virtual void OnDestroyed();

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static void RegisterWindowClass();
    static void UnregisterWindowClass();

    HWND m_window = nullptr;
    HWND m_content = nullptr;
    bool m_quitWhenClosed = false;

    static int s_liveWindows;
    static bool s_classRegistered;
    static HINSTANCE s_classInstance; // the module the class was registered for
};
