// Shows the owner that someone asks to come in. Pushes carry no payload, so
// the text is fixed here.
self.addEventListener("install", () => self.skipWaiting());
self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));

self.addEventListener("push", (event) => {
  event.waitUntil(
    self.registration.showNotification("Kestrova", {
      body: "Someone wants to use your computer. Tap to review.",
      tag: "pair",
      renotify: true,
      icon: "icon.png",
    })
  );
});

self.addEventListener("notificationclick", (event) => {
  event.notification.close();
  event.waitUntil(
    self.clients.matchAll({ type: "window", includeUncontrolled: true }).then((windows) => {
      if (windows.length > 0) return windows[0].focus();
      return self.clients.openWindow("./");
    })
  );
});
