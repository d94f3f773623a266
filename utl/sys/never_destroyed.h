#pragma once
// A process-lifetime object that is built in place and never destroyed, so
// that code running in other static destructors can still use it.
//
// Why not `static T* p = new T`: every deliverable carries its own copy of
// this library, and plug-in libraries are unloaded while the process goes on.
// A heap object whose only pointer lived in an unloaded library is lost
// memory; an object kept here lives in the library's own storage instead.
// T must not keep heap memory of its own beyond the library's life, or must
// release it when the library is torn down.
#include <new>
#include <utility>

namespace utl {

template <class T>
class NeverDestroyed {
public:
    template <class... Args>
    explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace utl
