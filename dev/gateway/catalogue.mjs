// Demo catalogue of the loopback gateway.
//
// Each API below carries the public members the desktop page reads, plus two
// internal members that never leave the server as such:
//   - `reply` on an endpoint (or on the API) picks how /v1/call answers (see calls.mjs);
//   - `sample` on an endpoint is the `result` put into its JSON call reply.
// An API without an `uptime` member is listed without one (uptime unknown);
// `uptime: null` is listed as an explicit null.

/** Builds an EndpointParam. `opts` may hold required, description, example. */
function P(name, where, type, opts = {}) {
  return { name, in: where, required: opts.required === true, type, ...pick(opts, ['description', 'example']) }
}
const req = (opts = {}) => ({ ...opts, required: true })

/** Builds an Endpoint. `extra` may hold reply and sample. */
function E(method, path, operationId, summary, params = [], extra = {}) {
  return { operationId, method, path, summary, params, ...extra }
}

function pick(obj, names) {
  const out = {}
  for (const n of names) if (Object.hasOwn(obj, n)) out[n] = obj[n]
  return out
}

const headlines = Array.from({ length: 25 }, (_, i) => ({
  title:
    [
      'Grid operators prepare for record solar output',
      'Central bank holds rates, signals patience',
      'New battery chemistry doubles cycle life in lab tests',
      'City council approves night tram pilot',
      'Researchers map deep-sea vents off the Azores',
    ][i % 5] + (i >= 5 ? ` (update ${Math.floor(i / 5)})` : ''),
  source: ['Harbour Herald', 'Northern Ledger', 'Daily Circuit', 'Civic Wire', 'Ocean Notes'][i % 5],
  publishedAt: new Date(Date.UTC(2025, 0, 15, 18 - i, 5 * (i % 12))).toISOString(),
  url: `https://news.example.org/articles/${1000 + i}`,
}))

// Order matters: it is the catalogue order, and the order in which the
// categories first appear (the page breaks ties between equal counts by it).
export const APIS = [
  {
    slug: 'weather-now',
    title: 'Weather Now',
    category: 'Weather',
    keyIncluded: true,
    description: 'Current conditions, hourly and 7-day forecasts for any city on Earth.',
    uptime: 99.98,
    uptimeStatus: 'operational',
    baseUrl: 'https://api.weathernow.example/v3',
    endpoints: [
      E(
        'GET',
        '/current',
        'getCurrent',
        'Current conditions for a city',
        [
          P(
            'city',
            'query',
            'string',
            req({ description: 'City name, optionally with country code', example: 'Tallinn' }),
          ),
          P('units', 'query', 'string', { description: 'metric or imperial', example: 'metric' }),
        ],
        {
          sample: {
            city: 'Tallinn',
            temperature: -3.5,
            feelsLike: -8.1,
            condition: 'light snow',
            windKph: 19,
            humidity: 86,
          },
        },
      ),
      E(
        'GET',
        '/forecast/daily',
        'getForecast',
        'Daily forecast for up to 7 days',
        [
          P('city', 'query', 'string', req({ example: 'Tallinn' })),
          P('days', 'query', 'integer', { description: 'Number of days, 1–7', example: '3' }),
        ],
        {
          sample: {
            days: [
              { date: '2025-01-16', min: -6, max: -1 },
              { date: '2025-01-17', min: -4, max: 1 },
              { date: '2025-01-18', min: -2, max: 2 },
            ],
          },
        },
      ),
      E('GET', '/alerts', 'listAlerts', 'Active weather warnings for a region', [
        P('region', 'query', 'string', req({ description: 'ISO 3166-2 region code' })),
        P('severity', 'query', 'string'),
      ]),
    ],
  },
  {
    slug: 'currency-rates',
    title: 'Currency Rates',
    category: 'Finance',
    keyIncluded: true,
    description: 'Live and historical currency exchange rates for 170 currencies, updated every minute.',
    uptime: 99.99,
    uptimeStatus: 'operational',
    baseUrl: 'https://fx.ratesdesk.example/v1',
    endpoints: [
      E(
        'GET',
        '/latest',
        'getLatest',
        'Latest rates against a base currency',
        [
          P('base', 'query', 'string', { description: 'ISO 4217 code', example: 'EUR' }),
          P('symbols', 'query', 'string', { description: 'Comma-separated currency codes', example: 'USD,GBP,JPY' }),
        ],
        { sample: { base: 'EUR', date: '2025-01-15', rates: { USD: 1.0297, GBP: 0.8432, JPY: 161.74 } } },
      ),
      E(
        'GET',
        '/convert',
        'convert',
        'Convert an amount between two currencies',
        [
          P('from', 'query', 'string', req({ example: 'EUR' })),
          P('to', 'query', 'string', req({ example: 'USD' })),
          P('amount', 'query', 'number', req({ example: '100' })),
        ],
        { sample: { from: 'EUR', to: 'USD', amount: 100, result: 102.97, rate: 1.0297 } },
      ),
      E('GET', '/{date}', 'getHistorical', 'Rates on a past date', [
        P('date', 'path', 'date', req({ description: 'YYYY-MM-DD', example: '2024-06-28' })),
        P('base', 'query', 'string', { example: '' }),
      ]),
      E('GET', '/currencies', 'listCurrencies', 'All supported currency codes'),
    ],
  },
  {
    slug: 'meteo-archive',
    title: 'Meteo Archive',
    category: 'Weather',
    keyIncluded: true,
    description: 'Hourly historical weather reanalysis back to 1940 for any coordinate.',
    uptime: 100,
    uptimeStatus: 'operational',
    baseUrl: 'https://archive.meteo.example/v1',
    endpoints: [
      E('GET', '/archive', 'getDaily', 'Daily aggregates for a period', [
        P('latitude', 'query', 'number', req({ example: '59.437' })),
        P('longitude', 'query', 'number', req({ example: '24.754' })),
        P('start', 'query', 'date', req({ description: 'First day, YYYY-MM-DD', example: '2024-01-01' })),
        P('end', 'query', 'date', req({ description: 'Last day, YYYY-MM-DD', example: '2024-01-31' })),
        P('variables', 'query', 'string', { description: 'e.g. temperature_2m_max,precipitation_sum' }),
      ]),
    ],
  },
  {
    slug: 'geocoder',
    title: 'Geocoder',
    category: 'Maps',
    keyIncluded: true,
    description: 'Forward and reverse geocoding with address autocomplete in 40 languages.',
    uptime: 99.98,
    uptimeStatus: 'operational',
    baseUrl: 'https://geo.waypoint.example/v2',
    endpoints: [
      E(
        'GET',
        '/search',
        'search',
        'Find coordinates for an address',
        [
          P('q', 'query', 'string', req({ description: 'Free-form address', example: 'Rue de Rivoli 1, Paris' })),
          P('limit', 'query', 'integer', { example: '5' }),
        ],
        { sample: [{ label: '1 Rue de Rivoli, 75001 Paris, France', lat: 48.8559, lon: 2.359, confidence: 0.97 }] },
      ),
      E('GET', '/reverse', 'reverse', 'Find the address at a coordinate', [
        P('lat', 'query', 'number', req({ description: 'Latitude in degrees' })),
        P('lon', 'query', 'number', req({ description: 'Longitude in degrees' })),
      ]),
      E('GET', '/autocomplete', 'autocomplete', 'Suggestions while typing', [
        P('text', 'query', 'string', req({ example: 'Brandenburger' })),
        P('lang', 'header', 'string', { description: 'Accept-Language value', example: 'de' }),
      ]),
    ],
  },
  {
    slug: 'air-quality',
    title: 'Air Quality Index',
    category: 'Weather',
    keyIncluded: false,
    description: 'Pollution and pollen levels from 12,000 monitoring stations.',
    uptime: 94.9,
    uptimeStatus: 'degraded',
    baseUrl: 'https://aqi.cleanair.example/api',
    endpoints: [
      E(
        'GET',
        '/aqi',
        'getAqi',
        'Air quality index at a coordinate',
        [P('lat', 'query', 'number', req()), P('lon', 'query', 'number', req())],
        { sample: { aqi: 42, category: 'good', dominantPollutant: 'pm25' } },
      ),
      E('GET', '/pollen', 'getPollen', 'Pollen forecast', [
        P('lat', 'query', 'number', req({ description: 'Latitude in degrees' })),
        P('lon', 'query', 'number', req({ description: 'Longitude in degrees' })),
        P('days', 'query', 'integer', { example: null, description: 'Days ahead, 1–5' }),
      ]),
    ],
  },
  {
    slug: 'stock-quotes',
    title: 'Stock Quotes',
    category: 'Finance',
    keyIncluded: false,
    description: 'Real-time quotes, intraday candles and symbol search for 60 exchanges.',
    uptime: 99.7,
    uptimeStatus: 'operational',
    baseUrl: 'https://quotes.tickerline.example/v1',
    endpoints: [
      E(
        'GET',
        '/quote/{symbol}',
        'getQuote',
        'Latest quote for a symbol',
        [P('symbol', 'path', 'string', req({ example: 'ACME' }))],
        { sample: { symbol: 'ACME', price: 187.42, change: -1.13, changePercent: -0.6, currency: 'USD' } },
      ),
      E('GET', '/candles/{symbol}', 'getCandles', 'OHLC candles', [
        P('symbol', 'path', 'string', req({ example: 'ACME' })),
        P('interval', 'query', 'string', { description: '1m, 5m, 1h or 1d', example: '1d' }),
        P('from', 'query', 'date', {}),
        P('to', 'query', 'date', {}),
      ]),
      E('GET', '/search', 'searchSymbols', 'Search symbols by name', [
        P('q', 'query', 'string', req({ description: 'Company name or ticker' })),
      ]),
    ],
  },
  {
    slug: 'video-search',
    title: 'TubeScope Video Data',
    category: 'Media',
    keyIncluded: false,
    description: 'Search videos, channels and playlists on YouTube and other video platforms.',
    uptime: 99.9,
    uptimeStatus: 'operational',
    baseUrl: 'https://api.tubescope.example/v1',
    endpoints: [
      E(
        'GET',
        '/search',
        'searchVideos',
        'Search videos by keyword',
        [
          P('q', 'query', 'string', req({ example: 'lofi hip hop' })),
          P('maxResults', 'query', 'integer', { description: '1–50', example: '10' }),
          P('pageToken', 'query', 'string', { description: 'Token from the previous page' }),
        ],
        {
          sample: {
            items: [{ id: 'vid_8Xk2', title: 'Beats to study to', channel: 'Calm Corner', views: 1204551 }],
            nextPageToken: 'CAoQAA',
          },
        },
      ),
      E('GET', '/videos/{id}', 'getVideo', 'Details of one video', [
        P('id', 'path', 'string', req({ example: 'vid_8Xk2' })),
      ]),
      E('GET', '/channels/{channelId}/videos', 'listChannelVideos', 'Latest uploads of a channel', [
        P('channelId', 'path', 'string', req({ example: 'ch_calmcorner' })),
        P('order', 'query', 'string', { example: 'date' }),
      ]),
      E('GET', '/captions/{videoId}', 'getCaptions', 'Caption track of a video', [
        P('videoId', 'path', 'string', req({ example: 'vid_8Xk2' })),
        P('Accept-Language', 'header', 'string', { description: 'Caption language', example: 'en' }),
      ]),
    ],
  },
  {
    slug: 'translate',
    title: 'Translate',
    category: 'AI',
    keyIncluded: true,
    description: 'Neural machine translation between 110 languages with automatic detection.',
    uptime: 99.97,
    uptimeStatus: 'operational',
    baseUrl: 'https://mt.polyglot.example/v2',
    endpoints: [
      E(
        'POST',
        '/translate',
        'translate',
        'Translate a text',
        [
          P('text', 'body', 'string', req({ example: 'Tere hommikust!' })),
          P('target', 'body', 'string', req({ description: 'Target language code', example: 'en' })),
          P('source', 'body', 'string', { description: 'Source language code or auto', example: 'auto' }),
        ],
        { sample: { translatedText: 'Good morning!', detectedSource: 'et' } },
      ),
      E(
        'POST',
        '/detect',
        'detectLanguage',
        'Detect the language of a text',
        [P('text', 'body', 'string', req({ example: 'Dzień dobry' }))],
        { sample: { language: 'pl', confidence: 0.99 } },
      ),
      E('GET', '/languages', 'listLanguages', 'Supported language codes'),
    ],
  },
  {
    slug: 'placeholder-images',
    title: 'Gradient Placeholders',
    category: 'Images',
    keyIncluded: true,
    description: 'Lightweight gradient and swatch images for mock-ups, generated on the fly as PNG.',
    uptime: 100,
    uptimeStatus: 'operational',
    baseUrl: 'https://img.placeholdr.example',
    endpoints: [
      E(
        'GET',
        '/gradient/{width}x{height}.png',
        'gradient',
        'A diagonal gradient PNG',
        [
          P('width', 'path', 'integer', { description: 'Pixels, 1–512', example: '64' }),
          P('height', 'path', 'integer', { description: 'Pixels, 1–512', example: '64' }),
        ],
        { reply: 'png' },
      ),
      E(
        'GET',
        '/swatch.png',
        'thumbnail',
        'A four-colour swatch thumbnail',
        [P('size', 'query', 'integer', { description: 'Edge length in pixels, 2–256', example: '48' })],
        { reply: 'png-caps' },
      ),
      E(
        'GET',
        '/palette',
        'palette',
        'A harmonious colour palette as JSON',
        [P('seed', 'query', 'string', { example: 'ocean' })],
        { sample: { colours: ['#0b3954', '#087e8b', '#bfd7ea', '#ff5a5f', '#c81d25'] } },
      ),
    ],
  },
  {
    slug: 'headlines',
    title: 'Top Headlines',
    category: 'News',
    keyIncluded: true,
    description: 'Breaking news and top stories from 80,000 sources, searchable by keyword.',
    uptime: 99.95,
    uptimeStatus: 'operational',
    baseUrl: 'https://newsdesk.example/api/v2',
    endpoints: [
      E(
        'GET',
        '/top-headlines',
        'getTopHeadlines',
        'Top stories for a country',
        [
          P('country', 'query', 'string', { description: 'ISO 3166-1 alpha-2', example: 'gb' }),
          P('category', 'query', 'string', { example: 'technology' }),
          P('pageSize', 'query', 'integer', { example: '25' }),
        ],
        { sample: { totalResults: 25, articles: headlines } },
      ),
      E('GET', '/everything', 'searchArticles', 'Search all articles', [
        P('q', 'query', 'string', req({ description: 'Keywords or phrase' })),
        P('from', 'query', 'date', {}),
        P('to', 'query', 'date', {}),
        P('sortBy', 'query', 'string', { example: 'publishedAt' }),
      ]),
      E('GET', '/sources', 'listSources', 'All news sources'),
    ],
  },
  {
    slug: 'live-scores',
    title: 'Live Scores',
    category: 'Sports',
    keyIncluded: false,
    description: 'Live scores, line-ups and match events for football, basketball and tennis.',
    uptime: 99.3,
    uptimeStatus: 'operational',
    baseUrl: 'https://live.scoreboard.example/v4',
    endpoints: [
      E(
        'GET',
        '/matches',
        'listMatches',
        'Matches on a day',
        [
          P('date', 'query', 'date', { description: 'YYYY-MM-DD, today when empty', example: '' }),
          P('league', 'query', 'string', {}),
        ],
        { sample: { matches: [{ id: 'm_88121', home: 'Northport', away: 'Eastvale', score: '2–1', minute: 67 }] } },
      ),
      E('GET', '/matches/{matchId}', 'getMatch', 'One match with line-ups', [
        P('matchId', 'path', 'string', req({ example: 'm_88121' })),
      ]),
      E(
        'GET',
        '/matches/{matchId}/events',
        'streamEvents',
        'Event feed of a match (upstream currently failing)',
        [P('matchId', 'path', 'string', req({ example: 'm_88121' }))],
        { reply: 'error' },
      ),
    ],
  },
  {
    slug: 'http-echo',
    title: 'HTTP Echo',
    category: 'Dev Tools',
    keyIncluded: true,
    description: 'Echo, status and malformed-reply endpoints for testing HTTP clients.',
    uptime: 100,
    uptimeStatus: 'operational',
    baseUrl: 'https://echo.devbench.example',
    endpoints: [
      E('GET', '/anything', 'echo', 'Echo the query back as JSON', [
        P('message', 'query', 'string', { example: 'hello world' }),
        P('tags', 'query', 'string', { description: 'Comma-separated tags' }),
      ]),
      E('HEAD', '/ping', 'ping', 'Liveness probe (reply carries no Content-Type)', [], { reply: 'no-content-type' }),
      E('OPTIONS', '/anything', 'describeOptions', 'Allowed methods (empty 204 reply)', [], { reply: 'no-content' }),
      E('GET', '/json/broken', 'brokenJson', 'A reply labelled JSON that does not parse', [], { reply: 'broken-json' }),
      E('DELETE', '/status/404', 'missingResource', 'Always answers 404 with a JSON error', [], { reply: 'not-found' }),
      E(
        'GET',
        '/v2/organisations/{organisationId}/projects/{projectId}/environments/{environmentId}/deployments/{deploymentId}/logs',
        'getDeploymentLogs',
        'Deployment logs of an environment, filtered by level and time window for the selected project',
        [
          P('organisationId', 'path', 'string', req()),
          P('projectId', 'path', 'string', req()),
          P('environmentId', 'path', 'string', req({ description: 'e.g. staging' })),
          P('deploymentId', 'path', 'string', req({ example: 'dep_2025_01_15' })),
          P('level', 'query', 'string', { example: 'warn' }),
        ],
      ),
      E('GET', '/bytes/64m', 'largeReply', 'A 64 MiB plain-text reply, its size given', [], { reply: 'large' }),
      E('GET', '/stream', 'endlessStream', 'A plain-text reply that never ends', [], { reply: 'endless' }),
    ],
  },
  {
    slug: 'radio-stations',
    title: 'Internet Radio',
    category: 'Media',
    keyIncluded: true,
    description: 'Directory of 30,000 internet radio stations with stream addresses.',
    uptimeStatus: 'down',
    baseUrl: 'https://radio.airwaves.example/json',
    endpoints: [
      E('GET', '/stations', 'listStations', 'Stations by country and tag', [
        P('country', 'query', 'string', { example: 'FI' }),
        P('tag', 'query', 'string', { example: 'jazz' }),
      ]),
      E('GET', '/stations/{id}/stream', 'getStream', 'Stream address of a station', [P('id', 'path', 'string', req())]),
    ],
  },
  {
    slug: 'storm-tracker',
    title: 'Storm Tracker',
    category: 'Weather',
    keyIncluded: true,
    description: 'Tracks, intensities and forecast cones of active tropical cyclones.',
    uptime: 95,
    uptimeStatus: 'operational',
    baseUrl: 'https://storms.example/api',
    endpoints: [
      E(
        'GET',
        '/storms',
        'listStorms',
        'Active storms in a basin',
        [
          P('basin', 'query', 'string', {
            description: 'atlantic, east-pacific, west-pacific, indian',
            example: 'atlantic',
          }),
        ],
        { sample: { storms: [] } },
      ),
    ],
  },
  {
    slug: 'iban-check',
    title: 'IBAN Validator',
    category: 'Finance',
    keyIncluded: true,
    description: 'Validate IBANs with checksum and country rules, and look up banks by BIC.',
    uptime: 100,
    uptimeStatus: 'operational',
    baseUrl: 'https://iban.bankcheck.example/v1',
    endpoints: [
      E(
        'GET',
        '/validate',
        'validate',
        'Check an IBAN (422 when it is not valid)',
        [
          P(
            'iban',
            'query',
            'string',
            req({ description: 'IBAN, spaces allowed', example: 'GB82 WEST 1234 5698 7654 32' }),
          ),
        ],
        { reply: 'iban' },
      ),
      E(
        'GET',
        '/banks/{bic}',
        'getBankByBic',
        'Bank details for a BIC',
        [P('bic', 'path', 'string', req({ example: 'WESTGB2L' }))],
        { sample: { bic: 'WESTGB2L', name: 'Westbridge Bank plc', country: 'GB', city: 'London' } },
      ),
    ],
  },
  {
    slug: 'routing',
    title: 'Routing & Directions',
    category: 'Maps',
    keyIncluded: false,
    description: 'Turn-by-turn routes, distance matrices and isochrones for car, bike and foot.',
    uptime: 99.8,
    uptimeStatus: 'operational',
    baseUrl: 'https://route.waypoint.example/v2',
    endpoints: [
      E(
        'GET',
        '/directions',
        'getRoute',
        'Route between two points',
        [
          P('from', 'query', 'string', req({ description: 'lat,lon', example: '52.5163,13.3777' })),
          P('to', 'query', 'string', req({ description: 'lat,lon', example: '52.5200,13.4050' })),
          P('profile', 'query', 'string', { example: 'bike' }),
        ],
        { sample: { distanceMeters: 2143, durationSeconds: 512, steps: 7 } },
      ),
      E('POST', '/matrix', 'getMatrix', 'Distance matrix between many points', [
        P('locations', 'body', 'string', req({ description: 'Pipe-separated lat,lon pairs' })),
      ]),
      E('POST', '/isochrone', 'isochrone', 'Reachable area within a time budget', [
        P('center', 'body', 'string', req({ example: '48.2082,16.3738' })),
        P('minutes', 'body', 'integer', req({ example: '15' })),
      ]),
    ],
  },
  {
    slug: 'podcast-index',
    title: 'Podcast Index',
    category: 'Media',
    keyIncluded: true,
    description: 'Search 4 million podcasts and their episodes, with trending charts.',
    uptime: 99.5,
    uptimeStatus: 'operational',
    baseUrl: 'https://pods.example/api/1.0',
    endpoints: [
      E('GET', '/search/byterm', 'searchPodcasts', 'Search podcasts', [
        P('q', 'query', 'string', req({ example: 'history' })),
      ]),
      E('GET', '/episodes/byfeedid', 'getEpisodes', 'Episodes of a podcast', [
        P('id', 'query', 'integer', req({ example: '920666' })),
        P('max', 'query', 'integer', { example: '20' }),
      ]),
      E('GET', '/podcasts/trending', 'trending', 'Trending podcasts right now'),
    ],
  },
  {
    slug: 'text-summarizer',
    title: 'Text Summarizer',
    category: 'AI',
    keyIncluded: false,
    description: 'Abstractive summaries of articles and documents in a chosen length.',
    uptime: 99.6,
    uptimeStatus: 'operational',
    baseUrl: 'https://nlp.condense.example/v1',
    endpoints: [
      E('POST', '/summarize', 'summarize', 'Summarise a text', [
        P('text', 'body', 'string', req({ description: 'Up to 20,000 characters' })),
        P('maxSentences', 'body', 'integer', { example: '3' }),
        P('language', 'body', 'string', {}),
      ]),
    ],
  },
  {
    slug: 'vat-rates',
    title: 'EU VAT Rates',
    category: 'Finance',
    keyIncluded: true,
    description: 'Standard and reduced VAT rates of every EU member state, with history.',
    uptime: null,
    uptimeStatus: 'maintenance',
    baseUrl: 'https://vat.taxtables.example/v1',
    endpoints: [
      E(
        'GET',
        '/rates/{country}',
        'getRates',
        'Rates of one country',
        [P('country', 'path', 'string', req({ description: 'ISO 3166-1 alpha-2', example: 'EE' }))],
        { sample: { country: 'EE', standard: 24, reduced: [9, 13] } },
      ),
      E('GET', '/countries', 'listCountries', 'All member states'),
    ],
  },
  {
    slug: 'ip-geolocation',
    title: 'IP Geolocation',
    category: 'Maps',
    keyIncluded: false,
    description: 'Country, city, ASN and time zone of an IPv4 or IPv6 address.',
    uptime: 62.5,
    uptimeStatus: 'down',
    baseUrl: 'https://ipgeo.example/v1',
    endpoints: [
      E('GET', '/{ip}', 'lookupIp', 'Location of an address', [
        P('ip', 'path', 'string', req({ example: '203.0.113.7' })),
      ]),
      E('GET', '/self', 'lookupSelf', 'Location of the caller'),
    ],
  },
  {
    slug: 'music-metadata',
    title: 'Music Metadata',
    category: 'Media',
    keyIncluded: true,
    description: 'Artists, albums, tracks and release dates from an open music database.',
    uptime: 98.4,
    uptimeStatus: 'operational',
    baseUrl: 'https://music.meta.example/ws/2',
    endpoints: [
      E('GET', '/recording', 'searchTracks', 'Search recordings', [
        P('query', 'query', 'string', req({ example: 'harvest moon' })),
        P('limit', 'query', 'integer', { example: '10' }),
      ]),
      E('GET', '/artist/{id}', 'getArtist', 'One artist', [P('id', 'path', 'string', req())]),
      E('GET', '/release/{id}', 'getAlbum', 'One release with its tracks', [P('id', 'path', 'string', req())]),
    ],
  },
  {
    slug: 'sentiment',
    title: 'Sentiment Analysis',
    category: 'AI',
    keyIncluded: true,
    description: 'Polarity and emotion scores for reviews, tickets and social posts.',
    uptime: 97.3,
    uptimeStatus: 'degraded',
    baseUrl: 'https://nlp.moodmeter.example/v1',
    endpoints: [
      E(
        'POST',
        '/analyze',
        'analyze',
        'Score a text',
        [P('text', 'body', 'string', req({ example: 'The update fixed everything, great job!' }))],
        { sample: { polarity: 0.91, label: 'positive', emotions: { joy: 0.84, anger: 0.01 } } },
      ),
    ],
  },
  {
    slug: 'crypto-market',
    title: 'Crypto Market',
    category: 'Finance',
    keyIncluded: false,
    description: 'Tickers, order books and trades for 400 crypto currency pairs.',
    uptime: 91.2,
    uptimeStatus: 'degraded',
    baseUrl: 'https://api.coinboard.example/v3',
    endpoints: [
      E('GET', '/assets', 'listAssets', 'All listed assets'),
      E(
        'GET',
        '/ticker/{pair}',
        'getTicker',
        'Ticker of a pair',
        [P('pair', 'path', 'string', req({ example: 'BTC-EUR' }))],
        { sample: { pair: 'BTC-EUR', last: 94210.5, bid: 94205.1, ask: 94215.9, volume24h: 1821.4 } },
      ),
      E('GET', '/book/{pair}', 'getOrderBook', 'Order book of a pair', [
        P('pair', 'path', 'string', req({ example: 'ETH-EUR' })),
        P('depth', 'query', 'integer', { example: '20' }),
      ]),
    ],
  },
  {
    slug: 'legacy-sms',
    title: 'Legacy SMS Gateway',
    category: 'Messaging',
    keyIncluded: false,
    description: 'Send SMS through the retired v1 carrier bridge. Kept for existing integrations.',
    uptimeStatus: 'down',
    baseUrl: 'https://sms.carrierbridge.example/v1',
    endpoints: [
      E('POST', '/messages', 'sendSms', 'Send one message', [
        P('to', 'body', 'string', req({ description: 'E.164 phone number' })),
        P('body', 'body', 'string', req()),
        P('from', 'body', 'string', { description: 'Sender id' }),
      ]),
      E('GET', '/messages/{id}', 'getDelivery', 'Delivery status of a message', [P('id', 'path', 'string', req())]),
    ],
  },
  {
    slug: 'elevation',
    title: 'Elevation',
    category: 'Maps',
    keyIncluded: true,
    description: 'Terrain height above sea level for single points or whole paths.',
    uptime: 100,
    uptimeStatus: 'operational',
    baseUrl: 'https://dem.waypoint.example/v1',
    endpoints: [
      E(
        'GET',
        '/lookup',
        'getElevation',
        'Heights for a list of points',
        [
          P(
            'locations',
            'query',
            'string',
            req({ description: 'Pipe-separated lat,lon pairs', example: '46.5580,7.9800|46.5370,7.9620' }),
          ),
        ],
        {
          sample: {
            results: [
              { lat: 46.558, lon: 7.98, elevation: 3454 },
              { lat: 46.537, lon: 7.962, elevation: 4158 },
            ],
          },
        },
      ),
    ],
  },
  {
    slug: 'stock-photos',
    title: 'Stock Photos',
    category: 'Images',
    keyIncluded: true,
    description: 'Free high-resolution photos with photographer credits and colour search.',
    uptime: 99.9,
    uptimeStatus: 'operational',
    baseUrl: 'https://photos.lumen.example/v1',
    endpoints: [
      E('GET', '/search', 'searchPhotos', 'Search photos', [
        P('query', 'query', 'string', req({ example: 'mountain lake' })),
        P('orientation', 'query', 'string', { description: 'landscape, portrait or square' }),
        P('perPage', 'query', 'integer', { example: '15' }),
      ]),
      E('GET', '/photos/{id}', 'getPhoto', 'One photo', [P('id', 'path', 'string', req({ example: 'ph_19A7' }))]),
      E('GET', '/random', 'randomPhoto', 'A random photo'),
    ],
  },
  {
    slug: 'football-data',
    title: 'Football Data',
    category: 'Sports',
    keyIncluded: true,
    description: 'League tables, fixtures and squads for 150 football competitions.',
    uptime: 98.9,
    uptimeStatus: 'operational',
    baseUrl: 'https://api.pitchdata.example/v4',
    endpoints: [
      E(
        'GET',
        '/competitions/{league}/standings',
        'getStandings',
        'League table',
        [P('league', 'path', 'string', req({ example: 'EPL' })), P('season', 'query', 'integer', { example: '2024' })],
        {
          sample: {
            league: 'EPL',
            table: [
              { position: 1, team: 'Northport', points: 48 },
              { position: 2, team: 'Eastvale', points: 45 },
            ],
          },
        },
      ),
      E('GET', '/competitions/{league}/teams', 'listTeams', 'Teams of a league', [
        P('league', 'path', 'string', req({ example: 'EPL' })),
      ]),
      E('GET', '/teams/{team}/matches', 'getFixtures', 'Fixtures of a team', [
        P('team', 'path', 'string', req()),
        P('from', 'query', 'date', {}),
        P('to', 'query', 'date', {}),
      ]),
    ],
  },
  {
    slug: 'whois-lookup',
    title: 'WHOIS Lookup',
    category: 'Dev Tools',
    keyIncluded: true,
    description: 'Registration records and DNS answers for domains and IP addresses, as plain text.',
    uptime: 99.9,
    uptimeStatus: 'operational',
    baseUrl: 'https://whois.netprobe.example',
    reply: 'text',
    endpoints: [
      E('GET', '/domain/{domain}', 'lookupDomain', 'WHOIS record of a domain', [
        P('domain', 'path', 'string', req({ example: 'example.com' })),
      ]),
      E('GET', '/ip/{ip}', 'lookupAddress', 'WHOIS record of an address block', [
        P('ip', 'path', 'string', req({ example: '198.51.100.23' })),
      ]),
      E('GET', '/dns', 'dnsRecords', 'DNS records of a name', [
        P('name', 'query', 'string', req({ example: 'example.com' })),
        P('type', 'query', 'string', { example: 'A' }),
      ]),
    ],
  },
  {
    slug: 'marine-forecast',
    title: 'Marine Forecast',
    category: 'Weather',
    keyIncluded: false,
    description: 'Wave height, swell, sea temperature and tide tables for coasts worldwide.',
    uptimeStatus: 'operational',
    baseUrl: 'https://marine.seastate.example/v2',
    endpoints: [
      E('GET', '/tides', 'getTides', 'Tide table for a station', [
        P('station', 'query', 'string', req({ description: 'Tide station id', example: '' })),
        P('date', 'query', 'date', {}),
      ]),
      E(
        'GET',
        '/waves',
        'getWaves',
        'Wave forecast at a coordinate',
        [
          P('lat', 'query', 'number', req({ example: '43.48' })),
          P('lon', 'query', 'number', req({ example: '-1.56' })),
        ],
        { sample: { waveHeightM: 2.1, swellPeriodS: 12, seaTempC: 14.2 } },
      ),
    ],
  },
  {
    slug: 'embeddings',
    title: 'Text Embeddings',
    category: 'AI',
    keyIncluded: false,
    description: 'Dense vector embeddings for semantic search, clustering and deduplication.',
    uptime: 99.9,
    uptimeStatus: 'operational',
    baseUrl: 'https://vectors.example/v1',
    endpoints: [
      E(
        'POST',
        '/embeddings',
        'embed',
        'Embed a text',
        [
          P('input', 'body', 'string', req({ example: 'solar panels for balconies' })),
          P('model', 'body', 'string', { example: 'small' }),
        ],
        {
          sample: {
            model: 'small',
            dimensions: 8,
            embedding: [0.021, -0.113, 0.087, 0.004, -0.052, 0.131, -0.009, 0.066],
          },
        },
      ),
    ],
  },
  {
    slug: 'hacker-digest',
    title: 'Tech News Digest',
    category: 'News',
    keyIncluded: true,
    description: 'A daily digest of the most discussed technology stories.',
    uptime: 100,
    uptimeStatus: 'operational',
    baseUrl: 'https://digest.techwire.example',
    endpoints: [
      E('GET', '/daily', 'getDaily', 'Digest of one day', [P('date', 'query', 'date', { example: '2025-01-14' })]),
    ],
  },
  {
    slug: 'background-removal',
    title: 'Background Removal',
    category: 'Images',
    keyIncluded: false,
    description: 'Cut out people, products and animals from photos with one call.',
    uptime: 91.2,
    uptimeStatus: 'degraded',
    baseUrl: 'https://cutout.pixelkit.example/v1',
    endpoints: [
      E('POST', '/remove', 'removeBackground', 'Remove the background of an image', [
        P('imageUrl', 'body', 'string', req({ description: 'Public URL of a JPEG or PNG' })),
        P('format', 'body', 'string', { example: 'png' }),
      ]),
    ],
  },
  {
    slug: 'f1-timing',
    title: 'Motorsport Timing',
    category: 'Sports',
    keyIncluded: true,
    description: 'Session results, lap times and pit stops from single-seater racing since 1950.',
    uptime: 95,
    uptimeStatus: 'operational',
    baseUrl: 'https://timing.gridstats.example/api',
    endpoints: [
      E('GET', '/{year}/{round}/{session}', 'getSession', 'Classification of a session', [
        P('year', 'path', 'integer', req({ example: '2024' })),
        P('round', 'path', 'integer', req({ example: '5' })),
        P('session', 'path', 'string', req({ example: 'race' })),
      ]),
      E('GET', '/{year}/{round}/laps', 'getLapTimes', 'Lap times of a race', [
        P('year', 'path', 'integer', req({ example: '2024' })),
        P('round', 'path', 'integer', req({ example: '5' })),
        P('driver', 'query', 'string', {}),
      ]),
    ],
  },
  {
    slug: 'rss-to-json',
    title: 'RSS to JSON',
    category: 'News',
    keyIncluded: true,
    description: 'Turn any RSS or Atom feed into clean JSON with normalised dates.',
    uptime: null,
    uptimeStatus: 'down',
    baseUrl: 'https://feeds.convertly.example/v1',
    endpoints: [
      E('GET', '/convert', 'convertFeed', 'Convert one feed', [
        P('url', 'query', 'string', req({ example: 'https://example.org/feed.xml' })),
        P('count', 'query', 'integer', { example: '10' }),
      ]),
    ],
  },
  {
    slug: 'image-resize',
    title: 'Image Resize',
    category: 'Images',
    keyIncluded: false,
    description: 'Resize, crop and convert images between JPEG, PNG, WebP and AVIF.',
    uptime: 99.2,
    uptimeStatus: 'operational',
    baseUrl: 'https://resize.pixelkit.example/v1',
    endpoints: [
      E('PUT', '/resize', 'resize', 'Resize an image', [
        P('url', 'body', 'string', req()),
        P('width', 'body', 'integer', req({ example: '800' })),
        P('height', 'body', 'integer', {}),
        P('fit', 'body', 'string', { description: 'cover, contain or fill', example: 'cover' }),
      ]),
      E('PATCH', '/convert', 'convertFormat', 'Convert an image to another format', [
        P('url', 'body', 'string', req()),
        P('format', 'body', 'string', req({ example: 'webp' })),
      ]),
    ],
  },
  {
    slug: 'timezone-lookup',
    title: 'Time Zone Lookup',
    category: 'Maps',
    keyIncluded: true,
    description: 'IANA time zone, UTC offset and DST rules for any coordinate or city.',
    uptime: 99.99,
    uptimeStatus: 'operational',
    baseUrl: 'https://tz.waypoint.example/v1',
    endpoints: [
      E(
        'GET',
        '/zone',
        'getZone',
        'Time zone at a coordinate',
        [
          P('lat', 'query', 'number', req({ example: '35.6762' })),
          P('lon', 'query', 'number', req({ example: '139.6503' })),
        ],
        { sample: { zone: 'Asia/Tokyo', utcOffset: '+09:00', dst: false } },
      ),
      E('GET', '/zones', 'listZones', 'All IANA zones'),
      E('GET', '/convert', 'convertTime', 'Convert a time between zones', [
        P('time', 'query', 'string', req({ example: '2025-03-30 09:00' })),
        P('from', 'query', 'string', req({ example: 'Europe/Lisbon' })),
        P('to', 'query', 'string', req({ example: 'America/Toronto' })),
      ]),
    ],
  },
  {
    slug: 'speech-to-text',
    title: 'Speech to Text',
    category: 'AI',
    keyIncluded: false,
    description: 'Transcribe audio files with timestamps and speaker labels.',
    uptime: 72.4,
    uptimeStatus: 'degraded',
    baseUrl: 'https://asr.listenly.example/v2',
    endpoints: [
      E('POST', '/transcriptions', 'transcribe', 'Start a transcription job', [
        P('audioUrl', 'body', 'string', req({ description: 'Public URL of the audio file' })),
        P('language', 'body', 'string', { example: 'en' }),
        P('speakerLabels', 'body', 'boolean', { example: 'true' }),
      ]),
      E('GET', '/transcriptions/{jobId}', 'getJob', 'State and text of a job', [P('jobId', 'path', 'string', req())]),
    ],
  },
  {
    slug: 'press-releases',
    title: 'Press Releases',
    category: 'News',
    keyIncluded: false,
    description: 'Corporate press releases and regulatory filings as they are published.',
    uptime: 99.1,
    uptimeStatus: 'operational',
    baseUrl: 'https://wire.pressroom.example/v1',
    endpoints: [
      E('GET', '/releases', 'listReleases', 'Latest releases', [
        P('company', 'query', 'string', {}),
        P('since', 'query', 'date', { description: 'YYYY-MM-DD' }),
      ]),
    ],
  },
  {
    slug: 'fantasy-stats',
    title: 'Fantasy Stats',
    category: 'Sports',
    keyIncluded: false,
    description: 'Player form, expected points and injury news for fantasy managers.',
    uptime: 0,
    uptimeStatus: 'down',
    baseUrl: 'https://fantasy.statline.example/v1',
    endpoints: [
      E('GET', '/players/{playerId}', 'getPlayer', 'One player with recent form', [
        P('playerId', 'path', 'string', req()),
      ]),
    ],
  },
  {
    slug: 'package-info',
    title: 'Package Registry Info',
    category: 'Dev Tools',
    keyIncluded: true,
    description: 'Versions, download counts and licences of JavaScript packages.',
    uptime: 99.98,
    uptimeStatus: 'operational',
    baseUrl: 'https://pkg.devbench.example/v1',
    endpoints: [
      E(
        'GET',
        '/packages/{name}',
        'getPackage',
        'Metadata of a package (404 when unknown)',
        [P('name', 'path', 'string', req({ example: 'left-pad' }))],
        { reply: 'package' },
      ),
      E(
        'GET',
        '/downloads/{period}/{name}',
        'getDownloads',
        'Download count over a period',
        [
          P('period', 'path', 'string', req({ example: 'last-week' })),
          P('name', 'path', 'string', req({ example: 'left-pad' })),
        ],
        { sample: { package: 'left-pad', period: 'last-week', downloads: 3811204 } },
      ),
    ],
  },
  {
    slug: 'streaming-availability',
    title: 'Streaming Availability',
    category: 'Media',
    keyIncluded: false,
    description: 'Which streaming services carry a film or series, by country.',
    uptime: 88,
    uptimeStatus: 'degraded',
    baseUrl: 'https://where2watch.example/v2',
    endpoints: [
      E('GET', '/lookup', 'lookupTitle', 'Services that carry a title', [
        P('title', 'query', 'string', req({ example: 'The Long Voyage' })),
        P('country', 'query', 'string', { example: 'US' }),
      ]),
    ],
  },
  {
    slug: 'uv-index',
    title: 'UV Index',
    category: 'Weather',
    keyIncluded: true,
    description: 'Hourly ultraviolet index and safe exposure times by skin type.',
    uptime: 99.9,
    uptimeStatus: 'operational',
    baseUrl: 'https://uv.sunsafe.example/api',
    endpoints: [
      E(
        'GET',
        '/uv',
        'getUv',
        'UV index at a coordinate',
        [
          P('lat', 'query', 'number', req({ example: '-33.87' })),
          P('lon', 'query', 'number', req({ example: '151.21' })),
        ],
        { sample: { uv: 9.4, risk: 'very high', safeMinutes: { type2: 15 } } },
      ),
    ],
  },
  {
    slug: 'payments-sandbox',
    title: 'Payments Sandbox',
    category: 'Finance',
    keyIncluded: false,
    description: 'Card payments, refunds and payouts against a sandbox acquirer.',
    uptime: 99.95,
    uptimeStatus: 'operational',
    baseUrl: 'https://sandbox.paybridge.example/v1',
    endpoints: [
      E(
        'POST',
        '/payments',
        'createPayment',
        'Create a payment',
        [
          P('amount', 'body', 'integer', req({ description: 'Minor units', example: '1999' })),
          P('currency', 'body', 'string', req({ example: 'EUR' })),
          P('Idempotency-Key', 'header', 'string', { description: 'Unique per attempt' }),
        ],
        { sample: { id: 'pay_3f9K', status: 'authorised', amount: 1999, currency: 'EUR' } },
      ),
      E('GET', '/payments/{id}', 'getPayment', 'One payment', [
        P('id', 'path', 'string', req({ example: 'pay_3f9K' })),
      ]),
      E('POST', '/payments/{id}/refunds', 'refundPayment', 'Refund a payment', [
        P('id', 'path', 'string', req({ example: 'pay_3f9K' })),
        P('amount', 'body', 'integer', {}),
      ]),
      E('DELETE', '/payments/{id}', 'cancelPayment', 'Cancel an authorised payment', [
        P('id', 'path', 'string', req({ example: 'pay_3f9K' })),
      ]),
    ],
  },
  {
    slug: 'cron-explainer',
    title: 'Cron Explainer',
    category: 'Dev Tools',
    keyIncluded: true,
    description: 'Explain cron expressions in plain words and list their next run times.',
    uptimeStatus: 'operational',
    baseUrl: 'https://cron.devbench.example',
    endpoints: [
      E(
        'GET',
        '/explain',
        'explain',
        'Describe an expression',
        [
          P('expression', 'query', 'string', req({ example: '*/5 9-17 * * 1-5' })),
          P('count', 'query', 'integer', { description: 'Next run times to list', example: '5' }),
        ],
        { sample: { text: 'Every 5 minutes, between 09:00 and 17:59, Monday to Friday' } },
      ),
    ],
  },
]

// Not listed in the catalogue: reachable only by a direct request, to show
// that slugs are taken as percent-decoded path segments (space and slash included).
export const HIDDEN_APIS = [
  {
    slug: 'legacy feeds/v1',
    title: 'Legacy Feeds (v1)',
    category: 'News',
    keyIncluded: true,
    description: 'Unlisted API whose identifier holds a space and a slash.',
    uptime: 99.5,
    uptimeStatus: 'operational',
    baseUrl: 'https://legacy.feeds.example/v1',
    endpoints: [
      E('GET', '/items', 'listItems', 'Latest feed items', [P('limit', 'query', 'integer', { example: '3' })]),
    ],
  },
]

const BY_SLUG = new Map([...APIS, ...HIDDEN_APIS].map((api) => [api.slug, api]))

export function findApi(slug) {
  return BY_SLUG.get(slug) ?? null
}

export function findEndpoint(api, operationId) {
  return api.endpoints.find((e) => e.operationId === operationId) ?? null
}

/** How a call to this endpoint is answered (see calls.mjs). */
export function replyKind(api, endpoint) {
  if (api.uptimeStatus === 'down') return 'unavailable'
  return endpoint.reply ?? api.reply ?? 'json'
}

const ENTRY_MEMBERS = ['slug', 'title', 'description', 'category', 'keyIncluded']

/** The catalogue record of an API, as /v1/apis lists it. */
export function toEntry(api) {
  const entry = pick(api, ENTRY_MEMBERS)
  entry.endpointCount = api.endpoints.length
  if (Object.hasOwn(api, 'uptime')) entry.uptime = api.uptime
  entry.uptimeStatus = api.uptimeStatus
  return entry
}

/** The detail record of an API, as /v1/apis/{slug} answers it. */
export function toDetail(api) {
  return {
    ...toEntry(api),
    baseUrl: api.baseUrl,
    endpoints: api.endpoints.map((e) => ({
      operationId: e.operationId,
      method: e.method,
      path: e.path,
      summary: e.summary,
      params: e.params.map((p) => ({ ...p })),
    })),
  }
}
