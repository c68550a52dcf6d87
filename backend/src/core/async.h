// Running blocking work off the io threads: co_await run_on(pool, fn) runs fn() on `pool`
// and resumes the calling coroutine on its own executor with the result or exception.
#pragma once
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

namespace veyra {

namespace asio = boost::asio;

namespace detail {

template <class R>
struct CompletionSig {
  using type = void(std::exception_ptr, R);
};
template <>
struct CompletionSig<void> {
  using type = void(std::exception_ptr);
};

// Results that cannot be default-constructed travel as std::optional and are unwrapped here.
template <class R>
struct Carrier {
  using type = std::conditional_t<std::is_void_v<R> || std::is_default_constructible_v<R>, R, std::optional<R>>;
};
template <class R>
asio::awaitable<R> unwrap(asio::awaitable<std::optional<R>> a) {
  auto o = co_await std::move(a);
  co_return std::move(*o);
}
template <class R, class Aw>
asio::awaitable<R> finish(Aw aw) {
  if constexpr (std::is_same_v<Aw, asio::awaitable<R>>)
    return aw;
  else
    return unwrap<R>(std::move(aw));
}

template <class Pool, class F, class R>
struct RunOnInit {
  Pool* pool;
  F fn;
  template <class H>
  void operator()(H handler) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(*pool, [fn = std::move(fn), handler = std::move(handler), work = std::move(work)]() mutable {
      std::exception_ptr err;
      if constexpr (std::is_void_v<R>) {
        try {
          fn();
        } catch (...) {
          err = std::current_exception();
        }
        auto ex = work.get_executor();
        asio::post(ex, [handler = std::move(handler), err]() mutable { handler(err); });
      } else {
        R out{};
        try {
          out = R(fn());
        } catch (...) {
          err = std::current_exception();
        }
        auto ex = work.get_executor();
        asio::post(ex, [handler = std::move(handler), err, out = std::move(out)]() mutable {
          handler(err, std::move(out));
        });
      }
      work.reset();
    });
  }
};

}  // namespace detail

// Not a coroutine itself: the callable travels inside the posted work. R must be void or
// default-constructible.
// Takes a NAMED callable (an lvalue) and copies it. GCC 12 miscompiles temporaries that live
// across a co_await (a lambda written inline in `co_await run_on(pool, [s]{...})` gets its
// std::string captures copied bitwise and later freed at a wrong address), so inline
// lambdas are refused at compile time: write `auto job = [..]{..}; co_await run_on(pool, job);`.
template <class Pool, class F, class R = std::invoke_result_t<F&>>
asio::awaitable<R> run_on(Pool& pool, F& fn) {
  using C = typename detail::Carrier<R>::type;
  return detail::finish<R>(asio::async_initiate<decltype(asio::use_awaitable), typename detail::CompletionSig<C>::type>(
      detail::RunOnInit<Pool, F, C>{&pool, F(fn)}, asio::use_awaitable));
}

}  // namespace veyra
