export function go(screen: string) {
  location.hash = `#/${screen}`;
}
