// Scripts the benchmarks run inside the page through WebDriver (executeAsyncScript: the
// last argument is the callback). Times are taken after the frame that shows the change
// has been drawn: a message posted from that frame's animation callback runs after it.

// Shared helpers, prepended to every script.
const HELPERS = `
  const afterPaint = (then) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => then(performance.now());
    channel.port2.postMessage(null);
  };
  const rowsOf = (selector) => {
    const list = document.querySelector(selector);
    return list ? [...list.querySelectorAll(':scope > li[data-index]')] : [];
  };
  const signature = (selector) =>
    rowsOf(selector).slice(0, 8).map((row) => row.textContent).join('\\n');
  // The nearest element that scrolls and has more to show than fits.
  const scrollerOf = (element) => {
    for (let node = element; node !== null; node = node.parentElement) {
      const overflow = getComputedStyle(node).overflowY;
      if ((overflow === 'auto' || overflow === 'scroll') && node.scrollHeight > node.clientHeight) return node;
    }
    return document.scrollingElement;
  };
`;

// Clicks the toolbar button and times until the page's list has drawn rows with text.
export const SWITCH = `${HELPERS}
  const [button, selector, done] = arguments;
  const start = performance.now();
  button.click();
  const check = () => {
    const rows = rowsOf(selector);
    if (rows.length > 0 && rows[0].textContent.trim() !== '') afterPaint((now) => done({ ms: now - start }));
    else if (performance.now() - start > 20000) done({ page: document.body.innerText.slice(0, 600) });
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

// Types `text` into the search field one character at a time and times each keystroke until
// the list shows different rows; a keystroke that leaves them as they were is reported.
export const TYPE = `${HELPERS}
  const [text, field, selector, done] = arguments;
  const input = document.querySelector(field);
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  input.focus();
  const times = [];
  let i = 0;
  const step = () => {
    if (i === text.length) return done({ times });
    const before = signature(selector);
    const start = performance.now();
    setter.call(input, input.value + text[i++]);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const check = () => {
      if (signature(selector) !== before) {
        afterPaint((now) => {
          times.push(now - start);
          setTimeout(step, 300);
        });
      } else if (performance.now() - start > 5000) {
        done({ times, unchanged: input.value });
      } else {
        requestAnimationFrame(check);
      }
    };
    requestAnimationFrame(check);
  };
  step();`;

// Empties the search field and waits until the list shows its first rows again.
export const CLEAR = `${HELPERS}
  const [field, selector, done] = arguments;
  const input = document.querySelector(field);
  const before = signature(selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '');
  input.dispatchEvent(new Event('input', { bubbles: true }));
  const start = performance.now();
  const check = () => {
    if (signature(selector) !== before || performance.now() - start > 5000) done(null);
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

// Scrolls the list's scroller for `seconds`, and on until it has reached the bottom once (at
// most three times as long), most of a view per frame, down to the bottom and back up again
// and again, and reports the frame gaps, the errors the page raised meanwhile,
// the last row it saw and how often it reached the bottom; each gap over 50 ms as [its end on
// the wall clock in ms, its length]. Gaps are counted from half a second after the script
// starts: the driver's own work for the call stalls the frames just after it.
export const SCROLL = `${HELPERS}
  const [selector, seconds, done] = arguments;
  const errors = [];
  const onError = (event) => errors.push(String(event.message || event.error || 'error'));
  const onRejection = (event) => errors.push('unhandled rejection: ' + String(event.reason?.message ?? event.reason));
  const consoleError = console.error;
  window.addEventListener('error', onError);
  window.addEventListener('unhandledrejection', onRejection);
  console.error = (...args) => {
    errors.push(args.map(String).join(' ').slice(0, 300));
    consoleError.apply(console, args);
  };
  const list = document.querySelector(selector);
  const setSize = Number(list?.querySelector('li[data-index]')?.getAttribute('aria-setsize') ?? 0);
  const scroller = list ? scrollerOf(list) : null;
  let longest = 0;
  let over = 0;
  let frames = 0;
  let lastRow = -1;
  let bottoms = 0;
  const slow = [];
  let down = true;
  let last;
  let start;
  const finish = (end) => {
    window.removeEventListener('error', onError);
    window.removeEventListener('unhandledrejection', onRejection);
    console.error = consoleError;
    const scrolled = scroller === list ? 'the list' : scroller.className || scroller.tagName;
    done({ longest, over, slow, frames, errors, lastRow, setSize, bottoms, end, scrolled, ms: performance.now() - start });
  };
  const frame = (now) => {
    if (last !== undefined) {
      const gap = now - last;
      longest = Math.max(longest, gap);
      if (gap > 50) {
        over++;
        slow.push([performance.timeOrigin + now, gap]);
      }
    }
    last = now;
    frames++;
    if (!list.isConnected) return finish('the list was taken off the page');
    for (const row of list.querySelectorAll(':scope > li[data-index]')) lastRow = Math.max(lastRow, Number(row.dataset.index));
    const top = scroller.scrollTop;
    const step = Math.max(1, Math.floor(scroller.clientHeight * 0.8));
    if (down && top + scroller.clientHeight >= scroller.scrollHeight - 1) {
      bottoms++;
      down = false;
    } else if (!down && top <= 0) {
      down = true;
    }
    if (now - start > seconds * 1000 && bottoms > 0) return finish('bottom');
    if (now - start > seconds * 3000) return finish('time-out');
    scroller.scrollTop = down ? top + step : top - step;
    requestAnimationFrame(frame);
  };
  if (!list) {
    done({ errors: ['no list ' + selector], longest: NaN, over: 0, slow: [], frames: 0, lastRow: -1, setSize: 0, bottoms: 0 });
  } else {
    scroller.scrollTop = 0;
    setTimeout(() => {
      start = performance.now();
      requestAnimationFrame(frame);
    }, 500);
  }`;

// Makes `calls` desktop calls one after another through the page's shim and reports the time
// they took together, the last answer and the first failure.
export const PAGE_CALLS = `
  const [request, calls, done] = arguments;
  (async () => {
    let last;
    const start = performance.now();
    for (let i = 0; i < calls; i++) last = await window.tolviDesktop({ request });
    return { ms: performance.now() - start, last };
  })().then(done, (failure) => done({ error: JSON.stringify(failure) }));`;

// The longest main-thread task over the period: long-task entries where the engine has
// them, else the longest gap between animation frames; each one over 50 ms as [its end on
// the wall clock in ms, its length].
export const LONG_TASKS = `
  const [ms, done] = arguments;
  const kind = (PerformanceObserver.supportedEntryTypes || []).includes('longtask') ? 'longtask' : 'frame gap';
  let longest = 0;
  let over = 0;
  const slow = [];
  const note = (end, length) => {
    longest = Math.max(longest, length);
    if (length > 50) {
      over++;
      slow.push([performance.timeOrigin + end, length]);
    }
  };
  if (kind === 'longtask') {
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) note(e.startTime + e.duration, e.duration);
    });
    observer.observe({ type: 'longtask' });
    setTimeout(() => { observer.disconnect(); done({ kind, longest, over, slow }); }, ms);
  } else {
    // Gaps are counted from the first frame half a second after the script starts: the
    // driver's own work for the call stalls the frames just after it, not a task of the page.
    const settle = performance.now() + 500;
    let end;
    let last;
    const frame = (now) => {
      if (last === undefined) {
        if (now < settle) return requestAnimationFrame(frame);
        last = now;
        end = now + ms;
        return requestAnimationFrame(frame);
      }
      note(now, now - last);
      last = now;
      if (now < end) requestAnimationFrame(frame); else done({ kind, longest, over, slow });
    };
    requestAnimationFrame(frame);
  }`;
