// The page bridge: window.__QUILLOW_IPC__, injected before any page script.
// qwebchannel.js is injected just before this script; the shell replaces
// the label and web origin placeholders with JSON strings.
(function () {
  'use strict';
  if (window.__QUILLOW_IPC__) return;

  const label = __QUILLOW_LABEL__;
  // Characters of a call's JSON arguments: {other, commands: {name: limit}}.
  const argumentLimits = __QUILLOW_ARGUMENT_LIMITS__;
  const webOrigin = __QUILLOW_WEB_ORIGIN__;
  const pending = new Map(); // call id -> { resolve, reject }
  const listeners = new Map(); // event name -> Map(listener id -> handler)
  const queued = []; // calls made before the channel was ready
  let bridge = null;
  let nextCall = 1;
  let nextListener = 1;

  function parse(json) {
    try {
      return JSON.parse(json);
    } catch (e) {
      return json;
    }
  }

  function send(call) {
    bridge.invoke(call[0], call[1], call[2]);
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      let json;
      try {
        json = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        reject(String(e));
        return;
      }
      const name = String(command);
      // Refused here, before the text crosses to the native side at all.
      const limit = Object.prototype.hasOwnProperty.call(argumentLimits.commands, name)
        ? argumentLimits.commands[name]
        : argumentLimits.other;
      if (json.length > limit) {
        reject('invalid args for command `' + name + '`: the arguments are ' + json.length +
          ' characters long, more than the ' + limit + ' allowed');
        return;
      }
      const id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      const call = [id, name, json];
      if (bridge) send(call);
      else queued.push(call);
    });
  }

  function deliver(event, payloadJson) {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) return;
    const payload = parse(payloadJson);
    for (const handler of Array.from(handlers.values())) {
      try {
        handler(payload);
      } catch (e) {
        console.error('[quillow] listener of ' + event + ' failed', e);
      }
    }
  }

  function listen(event, handler) {
    const name = String(event);
    const id = nextListener++;
    let handlers = listeners.get(name);
    if (!handlers) {
      handlers = new Map();
      listeners.set(name, handlers);
    }
    handlers.set(id, handler);
    const remove = function () {
      const current = listeners.get(name);
      if (current) current.delete(id);
    };
    return invoke('plugin:event|listen', { event: name, handler: id }).then(
      function () {
        return function unlisten() {
          remove();
          invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(function () {});
        };
      },
      function (error) {
        remove();
        throw error;
      },
    );
  }

  function connect() {
    if (typeof QWebChannel !== 'function' || !window.qt || !window.qt.webChannelTransport) {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(window.qt.webChannelTransport, function (channel) {
      const native = channel.objects.quillowBridge;
      native.replied.connect(function (id, ok, json) {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        if (ok) call.resolve(parse(json));
        else call.reject(parse(json));
      });
      native.eventRaised.connect(deliver);
      bridge = native;
      for (const call of queued.splice(0)) send(call);
    });
  }

  // An element marked as a drag region moves its window; a double click on
  // it toggles maximising (the shell ignores that for fixed-size windows).
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute('data-zonel-drag-region')) return;
    e.preventDefault();
    const command = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(command).catch(function () {});
  });

  Object.defineProperty(window, '__QUILLOW_IPC__', {
    value: Object.freeze({ label: label, webOrigin: webOrigin, invoke: invoke, listen: listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  connect();
})();
